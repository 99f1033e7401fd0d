// Terminal figures, every ratio measured in the same run on the same machine:
//  1. for each corpus (plain text, coloured text, a full-screen TUI redraw stream) at each size:
//     - headless xterm.js: the page's own emulator class, not opened (parsing only, no drawing),
//       fed the same bytes in 1 MiB writes with write callbacks, in the real window's webview;
//     - tmux (when installed): a detached session cats the file;
//     - the real window: `cat` in a terminal node, timed until the end marker is in the
//       emulator, as a rate and as a ratio of headless xterm.js; the time from the command's
//       end (the shell's clock right after cat) to the marker being there; bytes lost (the
//       lines around the marker must be the file's last lines); CPU of the program and of the
//       web processes while it ran;
//  2. on a GPU, plain text and the TUI stream with the DOM renderer too (the page picks WebGL
//     on a GPU, the DOM renderer without one);
//  3. the program's RSS growth over 500 MB printed;
//  4. memory of the program and its web processes with N idle terminal nodes, against none.
//
//   cd frontend && npx vite build && cd ..
//   cmake --preset e2e && cmake --build --preset e2e --target Quorvane-e2e quorvane
//   QV_APP=build/e2e/Quorvane-e2e xvfb-run -a -s "-screen 0 1400x900x24" \
//     node bench/frontend-terminal/terminal-bench.mjs [sizes in MB, default 10,50] [terminals, default 20]
// QV_BENCH_SKIP=transport,throughput,other,rss,memory leaves sections out; QV_BENCH_RENDERER=dom
// or webgl picks the first node's renderer; QV_BENCH_PLAIN_CSS=1 switches the page's blur,
// shadows and animations off, to see what they cost while output streams.
//
// Every run uses a scratch HOME (startApp makes one) with QUORVANE_NO_INSTALL_SKILLS=1.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { newTerminal, startApp, waitFor } from '../../tests/e2e/webdriver.js';
import { MB, appPid, corpus, cpu, headless, memory, mib, sleep, statusKb } from './common.mjs';

const SIZES = String(process.argv[2] ?? '10,50').split(',').map(Number);
const TERMINALS = Number(process.argv[3] ?? 20);
const SKIP = new Set(String(process.env.QV_BENCH_SKIP ?? '').split(',').filter(Boolean));
const MARK = 'QVEND_MARK';
const rate = (bytes, ms) => bytes / MB / (ms / 1000);

function writeCorpus(dir, kind, megabytes) {
  const text = corpus(kind, megabytes);
  const path = join(dir, `${kind}-${megabytes}.txt`);
  writeFileSync(path, text);
  return { path, bytes: Buffer.byteLength(text), tail: text.slice(-4000) };
}

// ---- tmux: a detached session parses the output into its own screen ----

function tmuxRate(path, bytes) {
  if (spawnSync('tmux', ['-V']).status !== 0) return null;
  const dir = mkdtempSync(join(tmpdir(), 'qv-bench-tmux-'));
  const env = { ...process.env, TMUX_TMPDIR: dir };
  const t = (args) => spawnSync('tmux', ['-f', '/dev/null', '-L', 'qvbench', ...args], { env });
  try {
    const t0 = performance.now();
    t(['new-session', '-d', '-x', '80', '-y', '24', `cat '${path}'; tmux -L qvbench wait-for -S qvdone; sleep 5`]);
    t(['wait-for', 'qvdone']);
    const ms = performance.now() - t0;
    return rate(bytes, ms);
  } finally {
    t(['kill-server']);
    rmSync(dir, { recursive: true, force: true });
  }
}

// ---- the page ----

// The emulator's text (the last `n` lines), from its buffer where the page lends it to
// WebDriver, else from the DOM renderer's rows (older builds).
const TEXT = `const host = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host');
  const term = host && host.__qvTerm;
  if (!term) {
    const rows = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] .xterm-rows');
    return rows ? [...rows.children].map((r) => r.textContent) : [];
  }
  const b = term.buffer.active;
  const out = [];
  for (let y = Math.max(0, b.length - arguments[1]); y < b.length; y++) out.push(b.getLine(y).translateToString(true));
  return out;`;
const screen = (s, id, n = 60) => s.exec(TEXT, [id, n]);

const WATCH = `const host = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host');
  const term = host && host.__qvTerm;
  window.__qvShown = null;
  if (!term) return false;
  const mark = arguments[1];
  const seen = () => {
    const b = term.buffer.active;
    const y0 = b.baseY + b.cursorY;
    for (let y = Math.max(0, y0 - 3); y <= y0; y++) if (b.getLine(y)?.translateToString(true).includes(mark)) return true;
    return false;
  };
  const sub = term.onWriteParsed(() => {
    if (!seen()) return;
    sub.dispose();
    requestAnimationFrame(() => (window.__qvShown = Date.now()));
  });
  return true;`;

async function waitForPrompt(s, id) {
  await waitFor(async () => (await screen(s, id, 30)).some((l) => l.trim() !== ''), { timeout: 30000, what: 'a shell prompt' });
}

// `cat` in the node: until the marker is in the emulator, and how long after the command ended.
async function realWindow(s, id, file, stampDir) {
  const stamp = join(stampDir, 'end-stamp');
  rmSync(stamp, { force: true });
  await s.invoke('pty_write', { terminalId: id, data: 'clear\r' });
  await sleep(500);
  const line = `cat '${file.path}'; date +%s%3N > '${stamp}'; printf '\\033[0m\\n%s%s\\n' QVEND _MARK\r`;
  // Where the page lends its emulator, the page itself notes when the marker was parsed and
  // then drawn (the next frame), so polling from here costs the page next to nothing.
  const hooked = await s.exec(WATCH, [id, MARK]);
  const c0 = cpu(s.driver.pid);
  const start = Date.now();
  await s.invoke('pty_write', { terminalId: id, data: line });
  let shown = null;
  let lines = [];
  while (Date.now() - start < 900000) {
    if (hooked) {
      shown = await s.exec('return window.__qvShown ?? null');
      if (shown !== null) {
        lines = await screen(s, id, 80);
        break;
      }
      await sleep(100);
      continue;
    }
    lines = await screen(s, id, 80);
    if (lines.some((l) => l.includes(MARK))) {
      shown = Date.now();
      break;
    }
    await sleep(20);
  }
  const c1 = cpu(s.driver.pid);
  if (shown === null) throw new Error('the end marker never reached the screen');
  await waitFor(() => existsSync(stamp) && readFileSync(stamp, 'utf8').trim() !== '', { what: 'the end stamp' });
  const ended = Number(readFileSync(stamp, 'utf8').trim());
  const secs = (shown - start) / 1000;
  // Plain text: the lines before the marker must be the file's last lines.
  let intact = null;
  if (file.path.includes('plain-')) {
    const at = lines.findIndex((l) => l.includes(MARK));
    const seen = lines.slice(0, at).filter((l) => l.startsWith('line ')).slice(-10);
    const expected = file.tail.split('\n').filter((l) => l.startsWith('line ')).slice(-seen.length);
    intact = seen.length > 0 && seen.every((l, i) => l === expected[i]);
  }
  return {
    ms: shown - start,
    afterEnd: shown - ended,
    appCpu: (100 * (c1.app - c0.app)) / secs,
    webCpu: (100 * (c1.web - c0.web)) / secs,
    intact,
  };
}

async function throughput(s, id, dir, label, kinds = ['plain', 'colour', 'tui'], sizes = SIZES) {
  console.log(`throughput (${label}): cat in one terminal node against headless xterm.js and tmux, same run`);
  console.log('  corpus        MB   headless   tmux   window  window/headless  end->screen  cpu app/web  intact');
  for (const kind of kinds) {
    for (const mb of sizes) {
      const file = writeCorpus(dir, kind, mb);
      const hMs = await headless(s, id, kind, mb);
      const tmux = tmuxRate(file.path, file.bytes);
      const r = await realWindow(s, id, file, dir);
      const w = rate(file.bytes, r.ms);
      const h = hMs ? rate(file.bytes, hMs) : null;
      console.log(`  ${kind.padEnd(8)} ${String(mb).padStart(6)}  ${h ? h.toFixed(1).padStart(7) : '     - '}  ${tmux ? tmux.toFixed(1).padStart(6) : '    - '}` +
        `  ${w.toFixed(1).padStart(6)}  ${h ? (w / h).toFixed(2).padStart(15) : '              -'}  ${(r.afterEnd / 1000).toFixed(2).padStart(9)} s` +
        `  ${r.appCpu.toFixed(0).padStart(4)}/${r.webCpu.toFixed(0).padEnd(4)}%  ${r.intact === null ? '-' : r.intact ? 'yes' : 'NO'}`);
      rmSync(file.path, { force: true });
    }
  }
  console.log('  (MB/s; end->screen: from the shell\'s clock after cat to the marker in the emulator, polled every 20 ms)');
}

// What each way of carrying output costs the page's main thread per MB: today's JSON text event
// (a batch parsed with JSON.parse) against raw bytes decoded with TextDecoder.
async function transportCost(s) {
  const r = await s.execAsync(
    `const done = arguments[arguments.length - 1];
     const corpus = ${corpus.toString()};
     const out = {};
     for (const kind of ['plain', 'colour']) {
       const text = corpus(kind, 4).replace(/\\n/g, '\\r\\n');
       const json = JSON.stringify([['pty:output', { data: text, terminalId: 'x' }]]);
       const bytes = new TextEncoder().encode(text);
       const time = (fn) => { const t0 = performance.now(); for (let i = 0; i < 5; i++) fn(); return (performance.now() - t0) / 5 / (bytes.length / 1048576); };
       out[kind] = { json: time(() => JSON.parse(json)[0][1].data.length), bytes: time(() => new TextDecoder().decode(bytes).length), inflate: json.length / bytes.length };
     }
     done(out);`, []);
  console.log('transport, page main thread per MB of output: JSON text event vs raw bytes');
  for (const [kind, v] of Object.entries(r))
    console.log(`  ${kind.padEnd(8)} JSON.parse ${v.json.toFixed(2)} ms/MB (text ${v.inflate.toFixed(2)}x the bytes)   TextDecoder ${v.bytes.toFixed(2)} ms/MB`);
}

async function rssGrowth(s, id) {
  const pid = appPid(s);
  const run = async (mb, mark) => {
    await s.invoke('pty_write', { terminalId: id, data: `head -c ${mb * MB} /dev/zero | tr '\\0' y; printf '\\n%s%s\\n' ${mark} _DONE\r` });
    await waitFor(async () => (await screen(s, id, 10)).some((l) => l.includes(`${mark}_DONE`)), { timeout: 900000, interval: 250, what: mark });
  };
  await run(20, 'WARM');
  const before = statusKb(pid, 'VmRSS');
  const t0 = Date.now();
  await run(500, 'BIG');
  const after = statusKb(pid, 'VmRSS');
  console.log(`program RSS over 500 MB printed in one node: ${mib(before)} -> ${mib(after)} (+${mib(after - before)}), ${((Date.now() - t0) / 1000).toFixed(1)} s`);
}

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
  console.log('QV_APP names the test-only build (Quorvane-e2e); the figures need the real window');
  process.exit(1);
}
const dir = mkdtempSync(join(tmpdir(), 'qv-bench-data-'));
try {
  const s = await startApp({ env: { SHELL: '/bin/bash', ...(process.env.QV_BENCH_NO_COMPOSITING ? { WEBKIT_DISABLE_COMPOSITING_MODE: '1' } : {}) } });
  try {
    await s.cmd('POST', '/timeouts', { script: 900000 });
    // What the page's own effects cost while output streams: the same run without them.
    if (process.env.QV_BENCH_PLAIN_CSS)
      await s.exec(`const st = document.createElement('style');
        st.textContent = '*, *::before, *::after { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; box-shadow: none !important; animation: none !important; transition: none !important; filter: none !important; }';
        document.head.append(st);`);
    const forced = process.env.QV_BENCH_RENDERER;
    if (forced) await s.exec(`localStorage.setItem('qv.terminalRenderer', arguments[0])`, [forced]);
    const id = await newTerminal(s);
    await waitForPrompt(s, id);
    const kind = await s.exec(`return document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host')?.dataset.renderer ?? 'dom'`, [id]);
    if (!SKIP.has('transport')) await transportCost(s);
    if (!SKIP.has('throughput')) await throughput(s, id, dir, `${kind} renderer`);
    // Without a GPU the webview paints without compositing, where WebGL canvases are not shown:
    // a WebGL figure there would time a renderer that draws nothing.
    const gpu = await s.exec('return window.__quorvane_gpu === true');
    if (!gpu && !SKIP.has('other')) console.log('no GPU: the WebGL renderer is not measured (the page uses the DOM renderer)');
    if (gpu && !SKIP.has('other') && !SKIP.has('throughput')) {
      // The other renderer, in a second node, for the largest size.
      const other = kind === 'dom' ? 'webgl' : 'dom';
      await s.exec(`localStorage.setItem('qv.terminalRenderer', arguments[0])`, [other]);
      const second = await newTerminal(s);
      await waitForPrompt(s, second);
      if (forced) await s.exec(`localStorage.setItem('qv.terminalRenderer', arguments[0])`, [forced]);
      else await s.exec(`localStorage.removeItem('qv.terminalRenderer')`);
      const got = await s.exec(`return document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host')?.dataset.renderer`, [second]);
      await throughput(s, second, dir, `${got} renderer`, ['plain', 'tui'], [Math.max(...SIZES)]);
    }
    if (!SKIP.has('rss')) await rssGrowth(s, id);
  } finally {
    await s.close();
  }
  if (!SKIP.has('memory')) await idleMemory();
} finally {
  rmSync(dir, { recursive: true, force: true });
}
