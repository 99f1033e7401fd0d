// End-to-end terminal figures in the real app (the test-only build, driven by WebKitWebDriver):
//  1. throughput: `cat` of a 50 MB file in a terminal node, timed until the back end holds the
//     end marker in its scrollback and until the node's emulator shows it on screen;
//  2. memory of the app and its web processes with 20 idle terminal nodes, against none.
//
//   cmake --build <build> --target Quorvane-e2e quorvane
//   QV_APP=<build>/Quorvane-e2e xvfb-run -a -s "-screen 0 1400x900x24" \
//     node bench/frontend-terminal/terminal-bench.mjs [megabytes] [terminals]
//
// Every run uses a scratch HOME (startApp makes one) with QUORVANE_NO_INSTALL_SKILLS=1.
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, waitFor } from '../../tests/e2e/webdriver.js';

const MEGABYTES = Number(process.argv[2] ?? 50);
const TERMINALS = Number(process.argv[3] ?? 20);
// xterm.js's parser is the usual limit when rendering headless.
const REFERENCE_MBPS = { low: 40, high: 60 };
const MARK = 'QVEND_MARK';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function makeFile(dir) {
  const line = (i) => `line ${String(i).padStart(8, '0')} ` + 'the quick brown fox jumps over the lazy dog 0123456789\n';
  const target = MEGABYTES * 1024 * 1024;
  const chunks = [];
  let size = 0;
  for (let i = 0; size < target; i++) {
    const l = line(i);
    chunks.push(l);
    size += l.length;
  }
  const path = join(dir, 'big.txt');
  writeFileSync(path, chunks.join(''));
  return { path, bytes: size };
}

// The page's own controls, as a user would press them.
async function newTerminal(s) {
  const before = await s.exec(`return document.querySelectorAll('.qv-node-slot[data-kind="terminal"]').length`);
  await s.exec(`document.querySelector('button[aria-label="Add terminal"]').click()`);
  await waitFor(() => s.exec(`return !!document.querySelector('[role="dialog"][aria-label="New terminal"]')`), { what: 'the dialog' });
  await s.exec(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Create').click()`);
  await waitFor(() => s.exec(`return document.querySelectorAll('.qv-node-slot[data-kind="terminal"]').length > arguments[0]`, [before]),
    { what: 'the terminal node' });
  return s.exec(`const all = document.querySelectorAll('.qv-node-slot[data-kind="terminal"]'); return all[all.length - 1].dataset.nodeId`);
}

const screenHas = (s, id, text) => s.exec(
  `const rows = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] .xterm-rows');
   return !!rows && rows.textContent.includes(arguments[1]);`, [id, text]);

async function waitForPrompt(s, id) {
  await waitFor(() => s.exec(
    `const rows = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] .xterm-rows');
     return !!rows && rows.textContent.trim().length > 0;`, [id]), { timeout: 20000, what: 'a shell prompt' });
}

async function throughput() {
  const dir = mkdtempSync(join(tmpdir(), 'qv-bench-data-'));
  const s = await startApp();
  try {
    const { path, bytes } = makeFile(dir);
    const id = await newTerminal(s);
    await waitForPrompt(s, id);
    // The typed line does not hold the marker itself; only printf's output does.
    const line = `cat '${path}'; printf '%s%s\\n' QVEND _MARK\r`;
    const start = performance.now();
    await s.invoke('pty_write', { terminalId: id, data: line });
    let backend = null;
    let rendered = null;
    while (rendered === null && performance.now() - start < 600000) {
      if (backend === null) {
        const sb = await s.invoke('pty_get_scrollback', { terminalId: id });
        if (typeof sb.ok === 'string' && sb.ok.includes(MARK)) backend = performance.now() - start;
      }
      if (await screenHas(s, id, MARK)) rendered = performance.now() - start;
      else await sleep(25);
    }
    if (rendered === null) throw new Error('the end marker never reached the screen');
    backend ??= rendered;
    const mb = bytes / (1024 * 1024);
    const mbps = (ms) => mb / (ms / 1000);
    console.log(`throughput: cat of ${mb.toFixed(1)} MB in one terminal node`);
    console.log(`  back end (scrollback holds the end)   ${(backend / 1000).toFixed(2)} s  ${mbps(backend).toFixed(1)} MB/s`);
    console.log(`  rendered (emulator shows the end)     ${(rendered / 1000).toFixed(2)} s  ${mbps(rendered).toFixed(1)} MB/s`);
    console.log(`  rendered / back end time              ${(rendered / backend).toFixed(2)}x`);
    console.log(`  reference: xterm.js parser headless   ${REFERENCE_MBPS.low}-${REFERENCE_MBPS.high} MB/s` +
      `  (ratio ${(mbps(rendered) / REFERENCE_MBPS.low).toFixed(2)}-${(mbps(rendered) / REFERENCE_MBPS.high).toFixed(2)})`);
    console.log('  (both are polled through the page, so the back-end figure is an upper bound)');
  } finally {
    await s.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

// ---- memory ----

function children() {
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

function descendants(pid) {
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

// Proportional set size: shared pages are split between the processes that map them.
function pssKb(pid) {
  try {
    const m = /^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    if (m) return Number(m[1]);
  } catch {}
  try {
    return Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
};

function memory(driverPid) {
  const groups = { app: 0, web: 0, shells: 0, other: 0 };
  for (const pid of descendants(driverPid)) {
    const name = comm(pid);
    const kb = pssKb(pid);
    if (/^Quorvane/.test(name)) groups.app += kb;
    else if (/^WebKit/.test(name)) groups.web += kb;
    else if (/^(bash|zsh|sh|dash|fish)$/.test(name)) groups.shells += kb;
    else groups.other += kb;
  }
  return groups;
}

const mib = (kb) => `${(kb / 1024).toFixed(1)} MiB`;

async function idleMemory() {
  const s = await startApp();
  try {
    await sleep(3000);
    const empty = memory(s.driver.pid);
    for (let i = 0; i < TERMINALS; i++) await newTerminal(s);
    const ids = await s.exec(`return [...document.querySelectorAll('.qv-node-slot[data-kind="terminal"]')].map((n) => n.dataset.nodeId)`);
    for (const id of ids) await waitForPrompt(s, id);
    await sleep(5000); // idle: prompts drawn, status poller settled
    const busy = memory(s.driver.pid);
    const total = (g) => g.app + g.web;
    console.log(`memory (proportional set size), ${TERMINALS} idle terminal nodes against none`);
    console.log(`  app process          ${mib(empty.app)} -> ${mib(busy.app)}`);
    console.log(`  web processes        ${mib(empty.web)} -> ${mib(busy.web)}`);
    console.log(`  app + web            ${mib(total(empty))} -> ${mib(total(busy))}` +
      `  (+${mib((total(busy) - total(empty)) / TERMINALS)} per terminal)`);
    console.log(`  shells               ${mib(busy.shells)} (${TERMINALS} shells, not the app's own)`);
  } finally {
    await s.close();
  }
}

if (!process.env.QV_APP) {
  console.error('QV_APP must name the test-only build of the desktop program (Quorvane-e2e)');
  process.exit(2);
}
await throughput();
await idleMemory();
