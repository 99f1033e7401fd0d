// The real window at rest: N terminal nodes (one of them waiting for input), nothing printing.
// Prints the CPU of the program and its web process over 10 s, and the resident memory of the
// program, the web process and the shells.
//
//   QV_APP=build/e2e/Quorvane-e2e xvfb-run -a -s "-screen 0 1400x900x24" \
//     node bench/frontend/at-rest.mjs [nodes ...]      (default: 1 10 30)
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, waitFor } from '../../tests/e2e/webdriver.js';

const COUNTS = process.argv.slice(2).map(Number).filter((n) => n > 0);
const SAMPLE_S = 10;
const TICK = 100; // clock ticks per second on Linux
const PAGE = 4096;

function workspace(n) {
  const nodes = [];
  for (let i = 0; i < n; i++) {
    nodes.push({
      id: `t${i}`, name: `Terminal ${i + 1}`, x: 300 + (i % 5) * 540, y: 80 + Math.floor(i / 5) * 380,
      width: 520, height: 340, kind: 'terminal',
      // The first one sits on a question: the attention classifier calls that awaiting.
      ...(i === 0 ? { command: "read -p 'Proceed? ' x" } : {}),
    });
  }
  return { camera: { x: 0, y: 0, zoom: 0.5 }, nodes, connections: [] };
}

const read = (p) => {
  try {
    return readFileSync(p, 'utf8');
  } catch {
    return '';
  }
};

/** Every process: pid -> {ppid, comm, ticks, rssKiB}. */
function processes() {
  const all = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    const stat = read(`/proc/${d}/stat`);
    const close = stat.lastIndexOf(')');
    if (close < 0) continue;
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const f = stat.slice(close + 2).split(' ');
    all.set(Number(d), {
      ppid: Number(f[1]), comm, ticks: Number(f[11]) + Number(f[12]), rssKiB: (Number(f[21]) * PAGE) / 1024,
    });
  }
  return all;
}

function descendants(all, root) {
  const out = [];
  const walk = (pid) => {
    for (const [p, info] of all) {
      if (info.ppid !== pid) continue;
      out.push({ pid: p, ...info });
      walk(p);
    }
  };
  walk(root);
  return out;
}

const group = (name) =>
  /^Quorvane/.test(name) ? 'program' : /WebKitWebProces/.test(name) ? 'web' : /WebKitNetwork/.test(name) ? 'network' : /sh$/.test(name) ? 'shells' : 'other';

async function measure(n) {
  const s = await startApp({
    env: { SHELL: '/bin/bash' },
    prepareHome: (home) => {
      const dir = join(home, '.quorvane', 'workspaces', 'default');
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, 'workspace.json'), JSON.stringify(workspace(n)));
    },
  });
  try {
    await waitFor(() => s.exec('return document.querySelectorAll(".xterm-screen").length').then((k) => k === n), {
      timeout: 60000, what: `${n} terminals`,
    });
    await waitFor(() => s.exec('return document.querySelector("[data-status=awaiting]") !== null'), {
      timeout: 30000, what: 'the awaiting mark',
    });
    // Let start-up work (fonts, first fits, rope and layout settling) end first.
    await new Promise((r) => setTimeout(r, 12000));
    const before = processes();
    const tree = descendants(before, s.driver.pid);
    const t0 = Date.now();
    await new Promise((r) => setTimeout(r, SAMPLE_S * 1000));
    const after = processes();
    const secs = (Date.now() - t0) / 1000;
    const cpu = {};
    const rss = {};
    for (const p of tree) {
      const g = group(p.comm);
      const now = after.get(p.pid);
      if (!now) continue;
      cpu[g] = (cpu[g] ?? 0) + ((now.ticks - p.ticks) / TICK / secs) * 100;
      rss[g] = (rss[g] ?? 0) + now.rssKiB;
    }
    return { n, cpu, rss };
  } finally {
    await s.close();
  }
}

const fmt = (v) => (v ?? 0).toFixed(1);
const mib = (k) => ((k ?? 0) / 1024).toFixed(1);
const results = [];
for (const n of COUNTS.length ? COUNTS : [1, 10, 30]) {
  const r = await measure(n);
  results.push(r);
  console.log(
    `${String(n).padStart(3)} nodes: CPU % program ${fmt(r.cpu.program)}  web ${fmt(r.cpu.web)}  ` +
      `together ${fmt((r.cpu.program ?? 0) + (r.cpu.web ?? 0))}  |  RSS MiB program ${mib(r.rss.program)}  ` +
      `web ${mib(r.rss.web)}  shells ${mib(r.rss.shells)}`,
  );
}
for (let i = 1; i < results.length; i++) {
  const a = results[i - 1];
  const b = results[i];
  const total = (r) => (r.rss.program ?? 0) + (r.rss.web ?? 0) + (r.rss.shells ?? 0);
  console.log(`per extra node ${a.n} -> ${b.n}: ${mib((total(b) - total(a)) / (b.n - a.n))} MiB`);
}
