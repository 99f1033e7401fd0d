// How the window answers while terminals print, in one run:
//  1. floods, one terminal node printing as fast as it can (plain, coloured, a full-screen TUI,
//     `yes`, `seq 1 3000000`): the rate as a ratio of headless xterm.js (the page's emulator
//     class, not opened, fed the same bytes in the same webview), bytes lost, the longest and
//     mean lateness of a 50 ms page timer and the frames per second while it prints; then the
//     same flood without end, and the time from Ctrl+C to the next command's output on screen;
//     for `yes` also the time a restart of the streaming terminal takes to show the new prompt;
//     then, while `yes`, `cat` of 50 MB and `seq` run without end, how long a key typed takes
//     to show its echo and Ctrl+C its next command's output;
//  2. working agents, 1, 4, 12 and 30 terminal nodes restored in a grid that fits the view, each
//     redrawing a spinner line 10 times a second (forking `sleep` per tick, then without a child
//     per tick), then each printing 300 short lines every 2 s:
//     CPU of the web process and of the program (from /proc), the page timer's lateness, frames
//     drawn per second (frames in which some terminal drew), web memory, and Ctrl+C's latency in
//     one of them, how busy the whole machine was, how many terminals were left showing an
//     old line (stale), and how long after the start every saved terminal showed its prompt.
//
//   cd frontend && npx vite build && cd ..
//   cmake --preset e2e && cmake --build --preset e2e --target Quorvane-e2e quorvane
//   QV_APP=build/e2e/Quorvane-e2e dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" \
//     node bench/frontend-terminal/responsiveness.mjs [floods|latency|agents] [agent counts, default 1,4,12,30]
// QV_BENCH_SECONDS sets how long each agent load is measured (default 10); QV_BENCH_CSS adds a
// style sheet to the page (to see what an effect costs); QV_BENCH_RENDERER (dom, canvas, webgl)
// forces the terminals' renderer, to compare them in one build; QV_BENCH_LOADS (spinner,ticker,burst)
// picks the agent loads, QV_BENCH_FLOODS (plain,colour,tui,yes,seq) the floods. CPU figures follow the machine's load:
// compare runs made back to back.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { newTerminal, startApp, waitFor } from '../../tests/e2e/webdriver.js';
import { MB, corpus, cpu, grid, headless, machine, memory, mib, sleep } from './common.mjs';

const ONLY = process.argv[2] && !/^\d/.test(process.argv[2]) ? process.argv[2] : null;
const COUNTS = String(process.argv.find((a, i) => i >= 2 && /^\d/.test(a)) ?? '1,4,12,30').split(',').map(Number);
const SECONDS = Number(process.env.QV_BENCH_SECONDS ?? 10);
const MARK = 'QVEND_MARK';

// The emulator of a node, where the page lends it to WebDriver.
const TERM = `const term = (id) => document.querySelector('.qv-node-slot[data-node-id="' + id + '"] [data-terminal-area] .host')?.__qvTerm;`;

// A 50 ms timer chain and, for floods, an animation-frame loop; for agents, frames are counted
// only when a terminal drew in them, so the probe itself does not make the page draw.
const PROBE_START = `${TERM}
  const p = (window.__qvProbe = { late: [], frames: new Set(), rafs: 0, t0: performance.now(), on: true, subs: [] });
  let due = performance.now() + 50;
  const tick = () => {
    if (!p.on) return;
    const now = performance.now();
    p.late.push(Math.max(0, now - due));
    due = now + 50;
    setTimeout(tick, 50);
  };
  setTimeout(tick, 50);
  if (arguments[0]) {
    const frame = () => p.on && (p.rafs++, requestAnimationFrame(frame));
    requestAnimationFrame(frame);
  }
  for (const id of arguments[1]) {
    const t = term(id);
    if (t) p.subs.push(t.onRender(() => p.frames.add(document.timeline.currentTime)));
  }
  return true;`;
// stale: terminals whose 2D canvas has not drawn for 2.5 s (each agent load changes every
// terminal at least every 2 s, so any is a terminal left showing an old line).
const PROBE_STOP = `const p = window.__qvProbe;
  p.on = false;
  p.subs.forEach((s) => s.dispose());
  const now = performance.now();
  const secs = (now - p.t0) / 1000;
  const renderers = [...document.querySelectorAll('.host')].map((h) => h.__qvTerm?._core?._renderService?._renderer?.value).filter((r) => r && 'lastDraw' in r);
  return { max: Math.max(0, ...p.late), mean: p.late.reduce((a, b) => a + b, 0) / Math.max(1, p.late.length),
    fps: p.rafs / secs, drawn: p.frames.size / secs, stale: renderers.filter((r) => now - r.lastDraw > 2500).length };`;

// Runs `line` and resolves, in the page, with the time until `mark` is parsed near the cursor
// and the frame after it has come; `before` is sent first (Ctrl+C) when given.
const TIMED = `const done = arguments[arguments.length - 1];
  ${TERM}
  const [id, before, line, mark] = arguments;
  const t = term(id);
  if (!t) return done(null);
  const seen = () => {
    const b = t.buffer.active;
    const y0 = b.baseY + b.cursorY;
    for (let y = Math.max(0, y0 - 3); y <= y0; y++) if (b.getLine(y)?.translateToString(true).includes(mark)) return true;
    return false;
  };
  const t0 = performance.now();
  const limit = setTimeout(() => (sub.dispose(), done(null)), typeof arguments[4] === 'number' ? arguments[4] : 600000);
  const sub = t.onWriteParsed(() => {
    if (!seen()) return;
    sub.dispose();
    clearTimeout(limit);
    requestAnimationFrame(() => done(performance.now() - t0));
  });
  const send = (data) => window.__quorvane_ipc.invoke('pty_write', { terminalId: id, data });
  (before ? send(before) : Promise.resolve()).then(() => send(line));`;

// Types `key` as the user would (through the emulator's input) and resolves, in the page, with
// the time until the write that holds its echo is parsed and the frame after it has come. The
// floods never print the key's letter, so its first write is the echo.
const KEYED = `const done = arguments[arguments.length - 1];
  ${TERM}
  const [id, key] = arguments;
  const t = term(id);
  if (!t) return done(null);
  const write = t.write;
  const code = key.charCodeAt(0);
  const limit = setTimeout(() => ((t.write = write), done(null)), 20000);
  t.write = function (data, parsed) {
    const hit = typeof data === 'string' ? data.includes(key) : data.indexOf(code) >= 0;
    if (!hit) return write.call(this, data, parsed);
    t.write = write;
    return write.call(this, data, () => {
      parsed?.();
      clearTimeout(limit);
      requestAnimationFrame(() => done(performance.now() - t0));
    });
  };
  const t0 = performance.now();
  t.input(key, true);`;

const LAST_LINES = `${TERM}
  const b = term(arguments[0]).buffer.active;
  const out = [];
  for (let y = Math.max(0, b.length - arguments[1]); y < b.length; y++) out.push(b.getLine(y).translateToString(true));
  return out;`;

// The printed mark: the typed line holds "QVEND" and "_MARK" apart, only the output joins them.
const markLine = (cmd) => `${cmd}; printf '\\033[0m\\n%s%s\\n' QVEND _MARK\r`;
const markCmd = () => `printf '%s%s\\n' QVEND _MARK\r`;

// The page loaded again with the renderer forced, where QV_BENCH_RENDERER asks for one.
async function forceRenderer(s) {
  const kind = process.env.QV_BENCH_RENDERER;
  if (!kind) return;
  await waitFor(() => s.exec(`return !!document.querySelector('button[aria-label="Add terminal"]')`), { timeout: 30000, what: 'the page' });
  await s.exec(`localStorage.setItem('qv.terminalRenderer', arguments[0]); location.reload();`, [kind]);
  await sleep(1500);
}

async function addCss(s) {
  if (!process.env.QV_BENCH_CSS) return;
  await s.exec(`const st = document.createElement('style'); st.textContent = arguments[0]; document.head.append(st);`, [process.env.QV_BENCH_CSS]);
}

async function prompt(s, id) {
  await s.invoke('pty_write', { terminalId: id, data: 'clear\r' });
  await sleep(400);
}

// What the lines before the mark should be, for the corpora whose tail is known.
function intact(lines, kind, text) {
  const at = lines.findIndex((l) => l.includes(MARK));
  if (at < 0) return false;
  const seen = lines.slice(Math.max(0, at - 8), at).filter((l) => l !== '');
  if (kind === 'yes') return seen.length > 0 && seen.every((l) => l === 'y');
  if (kind !== 'plain' && kind !== 'seq') return null;
  const expected = text.split('\n').filter((l) => l !== '').slice(-seen.length);
  return seen.length > 0 && seen.every((l, i) => l === expected[i]);
}

const FLOODS = [
  { kind: 'plain', size: 10, file: true },
  { kind: 'colour', size: 10, file: true },
  { kind: 'tui', size: 10, file: true },
  { kind: 'yes', size: 20, finite: `yes | head -c ${20 * MB}`, endless: 'yes' },
  { kind: 'seq', size: 3000000, finite: 'seq 1 3000000', endless: 'while :; do seq 1 3000000; done' },
];

async function floods() {
  const dir = mkdtempSync(join(tmpdir(), 'qv-bench-flood-'));
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    await s.cmd('POST', '/timeouts', { script: 900000 });
    await forceRenderer(s);
    await addCss(s);
    const id = await newTerminal(s);
    if (ONLY === 'latency') return await latencies(s, id, dir);
    console.log('floods: one terminal node printing as fast as it can');
    console.log('  flood    MB    headless  window  ratio  lost  timer late max/mean   fps   Ctrl+C->output  restart');
    const picked = process.env.QV_BENCH_FLOODS?.split(',');
    for (const f of FLOODS.filter((x) => !picked || picked.includes(x.kind))) {
      const text = corpus(f.kind, f.size);
      const bytes = Buffer.byteLength(text);
      let finite = f.finite;
      let endless = f.endless;
      if (f.file) {
        const path = join(dir, `${f.kind}.txt`);
        writeFileSync(path, text);
        finite = `cat '${path}'`;
        endless = `while :; do cat '${path}'; done`;
      }
      const hMs = await headless(s, id, f.kind, f.size);
      await prompt(s, id);
      await s.exec(PROBE_START, [true, []]);
      const ms = await s.execAsync(TIMED, [id, null, markLine(`clear; ${finite}`), MARK]);
      const probe = await s.exec(PROBE_STOP);
      const lines = await s.exec(LAST_LINES, [id, 40]);
      const ok = intact(lines, f.kind, text);
      // Without end: Ctrl+C, then a command, after 3 s of flood.
      await prompt(s, id);
      await s.invoke('pty_write', { terminalId: id, data: `${endless}\r` });
      await sleep(3000);
      const ctrlC = await s.execAsync(TIMED, [id, '\x03', markCmd(), MARK]);
      let restart = null;
      if (f.kind === 'yes') restart = await restartMs(s, id, endless);
      const hRate = bytes / MB / (hMs / 1000);
      const wRate = ms ? bytes / MB / (ms / 1000) : 0;
      console.log(`  ${f.kind.padEnd(7)}${(bytes / MB).toFixed(1).padStart(5)}  ${hRate.toFixed(1).padStart(6)}    ${wRate.toFixed(1).padStart(5)}` +
        `  ${(wRate / hRate).toFixed(2).padStart(5)}  ${ok === null ? '  - ' : ok ? '  0 ' : ' YES'}` +
        `  ${probe.max.toFixed(0).padStart(8)} / ${probe.mean.toFixed(0).padEnd(6)} ms  ${probe.fps.toFixed(0).padStart(4)}` +
        `  ${ctrlC === null ? '    never' : (ctrlC / 1000).toFixed(2).padStart(9) + ' s'}` +
        `  ${restart === null ? '' : restart < 0 ? 'never' : (restart / 1000).toFixed(2) + ' s'}`);
      rmSync(join(dir, `${f.kind}.txt`), { force: true });
    }
    console.log('  (MB/s; lost: 0 when the lines before the end mark are the output\'s last; timer: a 50 ms chain in the page)');
    await latencies(s, id, dir);
  } finally {
    await s.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

// While each flood runs without end: keys typed one at a time (until each echo is drawn), and
// Ctrl+C then a command (until its output is drawn), each after 3 s of flood.
const KEYS = 'QWZXJKVBP';
const CTRL_C_RUNS = 3;

async function latencies(s, id, dir) {
  const big = join(dir, 'plain-50.txt');
  writeFileSync(big, corpus('plain', 50));
  const floods = [
    ['yes', 'yes'],
    ['cat 50 MB', `while :; do cat '${big}'; done`],
    ['seq', 'while :; do seq 1 3000000; done'],
  ];
  const spread = (ms) => {
    const got = ms.filter((m) => m !== null).sort((a, b) => a - b);
    const never = ms.length - got.length;
    if (got.length === 0) return 'never'.padStart(20);
    const f = (m) => (m / 1000).toFixed(2);
    const text = `${f(got[0])} / ${f(got[got.length >> 1])} / ${f(got[got.length - 1])} s`;
    return (never ? `${text} (${never} never)` : text).padStart(20);
  };
  console.log('latency during floods: a key typed, until its echo is drawn; Ctrl+C then a command, until its output is drawn');
  console.log('  flood        key min/median/max    Ctrl+C->output min/median/max');
  try {
    for (const [name, endless] of floods) {
      const keys = [];
      const ctrlC = [];
      for (let run = 0; run < CTRL_C_RUNS; run++) {
        await prompt(s, id);
        await s.invoke('pty_write', { terminalId: id, data: `${endless}\r` });
        await sleep(3000);
        for (const key of KEYS.slice(run * 3, run * 3 + 3)) {
          keys.push(await s.execAsync(KEYED, [id, key]));
          await sleep(150);
        }
        ctrlC.push(await s.execAsync(TIMED, [id, '\x03', markCmd(), MARK, 20000]));
      }
      console.log(`  ${name.padEnd(11)}${spread(keys)}  ${spread(ctrlC)}`);
    }
  } finally {
    rmSync(big, { force: true });
  }
}

// The restart button pressed while `endless` streams, until the new shell's prompt is drawn
// (an emptied buffer whose cursor line holds something other than the flood's).
async function restartMs(s, id, endless) {
  await prompt(s, id);
  await s.invoke('pty_write', { terminalId: id, data: `${endless}\r` });
  await sleep(3000);
  const ms = await s.execAsync(
    `const done = arguments[arguments.length - 1];
     ${TERM}
     const t = term(arguments[0]);
     const slot = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"]');
     const t0 = performance.now();
     const limit = setTimeout(() => (sub.dispose(), done(-1)), 20000);
     const sub = t.onWriteParsed(() => {
       const b = t.buffer.active;
       const line = b.getLine(b.baseY + b.cursorY)?.translateToString(true).trim() ?? '';
       if (b.baseY !== 0 || line === '' || line === 'y') return;
       sub.dispose();
       clearTimeout(limit);
       requestAnimationFrame(() => done(performance.now() - t0));
     });
     slot.querySelector('button[aria-label="Terminal-Prozess neu starten"]').click();`, [id]);
  // The new shell answers.
  const answered = await s.execAsync(TIMED, [id, null, markCmd(), MARK]);
  return answered === null ? -1 : ms;
}

// ---- working agents ----

const LOADS = {
  // `sleep` first, so the terminals do not all draw in step.
  spinner: `sleep 0.$((RANDOM % 10)); i=0; while :; do printf '\\r\\033[2K\\u280b working %d' $i; i=$((i+1)); sleep 0.1; done`,
  // The same line without a child per tick, as an agent that is one process redraws it: under a
  // virtual machine's costly forks, 30 shells forking `sleep` ten times a second take cores.
  ticker: `exec 3<> <(:); sleep 0.$((RANDOM % 10)); i=0; while :; do printf '\\r\\033[2K\\u280b working %d' $i; i=$((i+1)); read -t 0.1 -u 3; done`,
  burst: `sleep $((RANDOM % 2)).$((RANDOM % 10)); while :; do seq -f 'log %g ok' 300; sleep 2; done`,
};

async function agents(n) {
  const doc = grid(n);
  const began = Date.now();
  const s = await startApp({
    env: { SHELL: '/bin/bash' },
    prepareHome: (home) => {
      const dir = join(home, '.quorvane', 'workspaces', 'default');
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, 'workspace.json'), JSON.stringify(doc));
    },
  });
  try {
    await s.cmd('POST', '/timeouts', { script: 900000 });
    await forceRenderer(s);
    await addCss(s);
    const ids = await waitFor(async () => {
      const got = await s.exec(`return [...document.querySelectorAll('.qv-node-slot[data-kind="terminal"]')].map((e) => e.dataset.nodeId)`);
      return got.length === n ? got : null;
    }, { timeout: 60000, what: `${n} terminal nodes` });
    for (const id of ids) {
      await waitFor(async () => (await s.exec(LAST_LINES, [id, 30])).some((l) => l.trim() !== ''), { timeout: 60000, interval: 50, what: 'a prompt' });
    }
    const prompts = (Date.now() - began) / 1000;
    await sleep(2000);
    const rows = [];
    const picked = process.env.QV_BENCH_LOADS?.split(',') ?? Object.keys(LOADS);
    for (const [load, cmd] of Object.entries(LOADS).filter(([k]) => picked.includes(k))) {
      for (const id of ids) await s.invoke('pty_write', { terminalId: id, data: `clear; ${cmd}\r` });
      await sleep(3000);
      const c0 = cpu(s.driver.pid);
      const m0 = machine();
      const t0 = Date.now();
      await s.exec(PROBE_START, [false, ids]);
      await sleep(SECONDS * 1000);
      const probe = await s.exec(PROBE_STOP);
      const c1 = cpu(s.driver.pid);
      const m1 = machine();
      const secs = (Date.now() - t0) / 1000;
      const mem = memory(s.driver.pid);
      // Ctrl+C in the last node, then its next command; the others go on.
      const ctrlC = await s.execAsync(TIMED, [ids[ids.length - 1], '\x03', markCmd(), MARK, 20000]);
      for (const id of ids) await s.invoke('pty_write', { terminalId: id, data: '\x03' });
      const busy = (100 * (m1.busy - m0.busy)) / (m1.total - m0.total);
      rows.push({ prompts, load, web: (100 * (c1.web - c0.web)) / secs, app: (100 * (c1.app - c0.app)) / secs, probe, mem, ctrlC, busy });
      await sleep(1500);
    }
    for (const r of rows) {
      console.log(`  ${String(n).padStart(3)}  ${r.load.padEnd(8)} ${r.web.toFixed(0).padStart(5)} %  ${r.app.toFixed(0).padStart(4)} %` +
        `  ${r.probe.max.toFixed(0).padStart(6)} / ${r.probe.mean.toFixed(0).padEnd(4)} ms  ${r.probe.drawn.toFixed(0).padStart(4)}` +
        `  ${mib(r.mem.web).padStart(10)}  ${(r.ctrlC === null ? 'never' : (r.ctrlC / 1000).toFixed(2) + ' s').padStart(14)}  ${r.busy.toFixed(0).padStart(4)} %  ${String(r.probe.stale).padStart(5)}  ${r.prompts.toFixed(1).padStart(6)} s`);
    }
  } finally {
    await s.close();
  }
}

if (!process.env.QV_APP) {
  console.log('QV_APP names the test-only build (Quorvane-e2e); the figures need the real window');
  process.exit(1);
}
if (ONLY !== 'agents') await floods();
if (ONLY !== 'floods' && ONLY !== 'latency') {
  console.log(`working agents: terminal nodes in view, each load measured for ${SECONDS} s`);
  console.log('    n  load       web    program  timer late max/mean  drawn/s  web memory  Ctrl+C->output  machine  stale  prompts');
  for (const n of COUNTS) await agents(n);
  console.log('  (CPU in % of one core; drawn/s: frames in which some terminal drew; machine: all cores busy;');
  console.log('   prompts: from the start until every saved terminal showed its prompt)');
}
