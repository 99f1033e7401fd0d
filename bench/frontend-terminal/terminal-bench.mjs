// Terminal figures:
//  0. the page alone: the same output pushed as 4 KB "pty:output" events into a terminal node in
//     headless Chromium with the fake back end (the emulator's own limit, without the webview);
//  1. throughput in the real app (the test-only build, driven by WebKitWebDriver): `cat` of a
//     50 MB file in a terminal node, timed until the back end holds the end marker in its
//     scrollback and until the node's emulator shows it on screen;
//  2. memory of the app and its web processes with 20 idle terminal nodes, against none.
//
//   cd frontend && npx vite build && cd ..
//   cmake --build <build> --target Quorvane-e2e quorvane
//   QV_APP=<build>/Quorvane-e2e xvfb-run -a -s "-screen 0 1400x900x24" \
//     node bench/frontend-terminal/terminal-bench.mjs [megabytes] [terminals]
// Without QV_APP only the page figure is printed.
//
// Every run uses a scratch HOME (startApp makes one) with QUORVANE_NO_INSTALL_SKILLS=1.
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, waitFor } from '../../tests/e2e/webdriver.js';
import { openApp } from '../../frontend/tests/browser/support/browser.js';

const MEGABYTES = Number(process.argv[2] ?? 50);
const TERMINALS = Number(process.argv[3] ?? 20);
// xterm.js's parser is the usual limit when rendering headless.
const REFERENCE_MBPS = { low: 40, high: 60 };
const MARK = 'QVEND_MARK';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function makeText() {
  const line = (i) => `line ${String(i).padStart(8, '0')} the quick brown fox jumps over the lazy dog 0123456789\n`;
  const target = MEGABYTES * 1024 * 1024;
  const chunks = [];
  let size = 0;
  for (let i = 0; size < target; i++) {
    const l = line(i);
    chunks.push(l);
    size += l.length;
  }
  return chunks.join('');
}

function makeFile(dir) {
  const text = makeText();
  const path = join(dir, 'big.txt');
  writeFileSync(path, text);
  return { path, bytes: text.length };
}

const rate = (bytes, ms) => bytes / (1024 * 1024) / (ms / 1000);

async function pageOnly() {
  const app = await openApp({
    beforeLoad: (page) => page.addInitScript(() => {
      window.__fake.handlers.load_workspace = () => ({
        camera: { x: 0, y: 0, zoom: 1 }, connections: [],
        nodes: [{ id: 't', name: 'Terminal 1', x: 300, y: 80, width: 800, height: 500, kind: 'terminal' }],
      });
    }),
  });
  try {
    const { page } = app;
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'pty_spawn'));
    // The pty's line discipline turns LF into CR LF; the reader hands over at most 4 KB a time.
    const text = makeText().replace(/\n/g, '\r\n');
    const ms = await page.evaluate(async ([all, mark]) => {
      const id = window.__fake.calls.find((c) => c.cmd === 'pty_spawn').args.terminalId;
      const rows = document.querySelector(`.qv-node-slot[data-node-id="${id}"] .xterm-rows`);
      const t0 = performance.now();
      for (let i = 0; i < all.length; i += 4096) {
        window.__fake.emit('pty:output', { terminalId: id, data: all.slice(i, i + 4096) });
        // Events arrive as separate tasks; let the page breathe as it would between them.
        if ((i / 4096) % 64 === 63) await new Promise((r) => setTimeout(r, 0));
      }
      window.__fake.emit('pty:output', { terminalId: id, data: mark + '\r\n' });
      while (!rows.textContent.includes(mark)) await new Promise((r) => setTimeout(r, 5));
      return performance.now() - t0;
    }, [text, MARK]);
    console.log(`page alone (headless Chromium, fake back end): ${(text.length / 1048576).toFixed(1)} MB in 4 KB events`);
    console.log(`  rendered                              ${(ms / 1000).toFixed(2)} s  ${rate(text.length, ms).toFixed(1)} MB/s` +
      `  (reference ${REFERENCE_MBPS.low}-${REFERENCE_MBPS.high} MB/s, ratio ${(rate(text.length, ms) / REFERENCE_MBPS.low).toFixed(2)}-${(rate(text.length, ms) / REFERENCE_MBPS.high).toFixed(2)})`);
  } finally {
    await app.close();
  }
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
    const mbps = (ms) => rate(bytes, ms);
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

await pageOnly();
if (!process.env.QV_APP) {
  console.log('QV_APP is not set: the real-app figures need the test-only build (Quorvane-e2e)');
} else {
  await throughput();
  await idleMemory();
}
