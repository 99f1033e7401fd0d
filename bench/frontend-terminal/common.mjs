// What the terminal benches share: the corpora they print, and CPU and memory of the program's
// processes read from /proc.
import { readFileSync, readdirSync } from 'node:fs';

export const MB = 1024 * 1024;
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- corpora: one function, run both here (to write the file) and in the page (headless) ----

// `yes` prints "y" lines, `seq` the numbers 1 to `megabytes` (a count here, not a size).
export function corpus(kind, megabytes) {
  if (kind === 'yes') return 'y\n'.repeat(Math.floor((megabytes * 1024 * 1024) / 2));
  if (kind === 'seq') return Array.from({ length: megabytes }, (_, i) => i + 1).join('\n') + '\n';
  const enc = new TextEncoder();
  const target = megabytes * 1024 * 1024;
  const parts = [];
  let size = 0;
  const add = (s) => {
    parts.push(s);
    size += enc.encode(s).length;
  };
  for (let i = 0; size < target; i++) {
    if (kind === 'plain') {
      add(`line ${String(i).padStart(8, '0')} the quick brown fox jumps over the lazy dog 0123456789\n`);
    } else if (kind === 'colour') {
      const words = ['build', 'error:', 'warning', 'src/main.cpp', 'ok', 'linking', 'test', 'passed'];
      let l = `\x1b[2m${String(i).padStart(8, '0')}\x1b[0m `;
      for (let w = 0; w < 8; w++) l += `\x1b[${w % 2 ? 1 : 0};3${(i + w) % 8}m${words[w]}\x1b[0m \x1b[38;5;${(i * 7 + w) % 256}m#\x1b[0m `;
      add(l + '\n');
    } else {
      // One full-screen frame of a TUI (24 x 80): home, every row addressed, colours, a box.
      let f = '\x1b[H';
      for (let r = 1; r <= 24; r++) {
        const edge = r === 1 ? '┌' + '─'.repeat(78) + '┐' : r === 24 ? '└' + '─'.repeat(78) + '┘' : null;
        const body = edge ?? `│\x1b[4${r % 8};30m${` ${String(i).padStart(6, '0')} row ${String(r).padStart(2, '0')} `.padEnd(78, '.')}\x1b[0m│`;
        f += `\x1b[${r};1H${body}`;
      }
      add(f);
    }
  }
  return parts.join('');
}

// Headless xterm.js in the same webview: the node's emulator class, never opened.
/** Milliseconds to parse corpus(kind, megabytes); null without an emulator to copy. */
export async function headless(s, id, kind, megabytes) {
  return s.execAsync(
    `const done = arguments[arguments.length - 1];
     const host = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host');
     const live = host && host.__qvTerm;
     if (!live) return done(null);
     const corpus = ${corpus.toString()};
     const text = corpus(arguments[1], arguments[2]).replace(/\\n/g, '\\r\\n');
     const t = new live.constructor({ cols: live.cols, rows: live.rows, scrollback: 5000 });
     const step = 1 << 20;
     const t0 = performance.now();
     (async () => {
       for (let i = 0; i < text.length; i += step) await new Promise((r) => t.write(text.slice(i, i + step), r));
       const ms = performance.now() - t0;
       t.dispose();
       done(ms);
     })();`, [id, kind, megabytes]);
}

// ---- workspaces ----

// Nodes of the default size (or `size`) in a grid, the camera zoomed so all of them are in view beside
// the sidebar of the default window.
export function grid(n, [w, h] = [520, 340]) {
  const gap = 20;
  const [left, top, width, height] = [250, 60, 1020, 760];
  let best = { zoom: 0 };
  for (let cols = 1; cols <= n; cols++) {
    const rows = Math.ceil(n / cols);
    const zoom = Math.min(1, width / (cols * (w + gap)), height / (rows * (h + gap)));
    if (zoom > best.zoom) best = { cols, zoom };
  }
  const nodes = Array.from({ length: n }, (_, i) => ({
    id: `agent-${i}`, name: `Agent ${i + 1}`, kind: 'terminal', width: w, height: h,
    x: (i % best.cols) * (w + gap), y: Math.floor(i / best.cols) * (h + gap),
  }));
  return { camera: { x: left, y: top, zoom: best.zoom }, nodes, connections: [] };
}

// ---- processes ----

export function children() {
  const kids = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch {}
  }
  return kids;
}

export function descendants(pid) {
  const kids = children();
  const out = [];
  const walk = (p) => {
    for (const c of kids.get(p) ?? []) {
      out.push(c);
      walk(c);
    }
  };
  walk(pid);
  return out;
}

export const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
};

export function statusKb(pid, field) {
  try {
    return Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

// Proportional set size: shared pages are split between the processes that map them.
export function pssKb(pid) {
  try {
    const m = /^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    if (m) return Number(m[1]);
  } catch {}
  return statusKb(pid, 'VmRSS');
}

export const groupOf = (name) => (/^Quorvane/.test(name) ? 'app' : /^WebKit/.test(name) ? 'web' : /^(bash|zsh|sh|dash|fish)$/.test(name) ? 'shells' : 'other');

// CPU seconds (user + system) per group of the driver's descendants.
export function cpu(driverPid) {
  const tick = 100;
  const groups = { app: 0, web: 0 };
  for (const pid of descendants(driverPid)) {
    const g = groupOf(comm(pid));
    if (!(g in groups)) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      groups[g] += (Number(f[11]) + Number(f[12])) / tick;
    } catch {}
  }
  return groups;
}

// Jiffies of the whole machine, busy and in all: a saturated machine makes every figure late.
export function machine() {
  const f = readFileSync('/proc/stat', 'utf8').split('\n')[0].trim().split(/\s+/).slice(1).map(Number);
  const total = f.reduce((a, b) => a + b, 0);
  return { busy: total - f[3] - (f[4] ?? 0), total };
}

export function memory(driverPid) {
  const groups = { app: 0, web: 0, shells: 0, other: 0 };
  for (const pid of descendants(driverPid)) groups[groupOf(comm(pid))] += pssKb(pid);
  return groups;
}

export const appPid = (s) => descendants(s.driver.pid).find((p) => /^Quorvane/.test(comm(p)));
export const mib = (kb) => `${(kb / 1024).toFixed(1)} MiB`;

