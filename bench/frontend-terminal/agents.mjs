// N working agents, all in view, beside xterm doing the same in one run. Each terminal (78 x 23,
// DejaVu Sans Mono 13 px) runs what an agent's screen does: every 100-300 ms 1-4 lines of text
// scroll in above a status line that is then drawn again in place. Printed per round and side:
// CPU of the terminal's own processes (Quorvane: the program and its web processes apart;
// xterm: its N processes) and of the X server, in % of one core; for Quorvane also the frames
// in which a terminal drew, the draws per second and the page's drawing time per frame (the
// renderers' own work, not the compositing that follows). Rounds turn the order, so a spell of
// load on the shared machine falls on both sides alike; compare within one run.
// With QV_BENCH_PERF=1 the web process is recorded with perf (call graphs) in Quorvane's last
// round, and where its time went is printed by library and by function (QV_BENCH_PERF_DATA
// names a file to keep the record in, for `perf report -i`).
//
//   apt-get install xterm linux-perf
//   cd frontend && npx vite build && cd ..
//   cmake --preset e2e && cmake --build --preset e2e --target Quorvane-e2e quorvane
//   QV_APP=build/e2e/Quorvane-e2e dbus-run-session -- xvfb-run -a -s "-screen 0 2560x1440x24" \
//     node bench/frontend-terminal/agents.mjs [N, default 12]
// QV_BENCH_SECONDS (default 10) and QV_BENCH_ROUNDS (default 3) set each measure's length and
// the rounds; QV_BENCH_ONLY=xterm|quorvane one side. QV_APP_B names a second build (another
// commit's) measured as a third side, "Quorvane B", in the same rounds; QV_BENCH_CSS_B adds a
// style sheet to that side's page (the same build when QV_APP_B is not given): what an effect
// of the page's styles costs, measured beside the page as it is. QV_BENCH_SHOT=PREFIX keeps a
// picture of the screen at the end of each Quorvane measure (PREFIX-SIDE-ROUND.png), to see
// what was measured.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, waitFor } from '../../tests/e2e/webdriver.js';
import { appPid, comm, cpu, descendants, grid, sleep } from './common.mjs';

const N = Number(process.argv[2] ?? 12);
const SECONDS = Number(process.env.QV_BENCH_SECONDS ?? 10);
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 3);
const ONLY = process.env.QV_BENCH_ONLY;
const [COLS, LINES] = [78, 23];
const FONT = 'DejaVu Sans Mono';
const FONT_PX = 13;

// One agent: a fd that never has data stands in for `sleep`, so no process is forked per tick.
const AGENT =
  "exec 3<> <(:); i=0; while :; do printf '\\r\\033[2K'; for k in $(seq $((RANDOM % 4 + 1))); do " +
  "printf 'step %d.%d: read src/module_%d.cpp, edited %d lines, tests %d passed\\n' $i $k $RANDOM $((RANDOM % 90)) $((RANDOM % 400)); done; " +
  "printf '\\033[1;35m* Working\\033[0m (%ds, %d tokens, esc to interrupt)' $((i / 5)) $((i * 37)); " +
  'i=$((i+1)); read -t 0.$((RANDOM % 3 + 1)) -u 3; done';

const dir = mkdtempSync(join(tmpdir(), 'qv-agents-bench-'));
process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(1));
const rc = join(dir, 'bashrc');
writeFileSync(rc, "PS1='$ '\nunset PROMPT_COMMAND\n");

const seconds = (pids) => {
  let t = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      t += (Number(f[11]) + Number(f[12])) / 100;
    } catch {}
  }
  return t;
};
const xserver = () => descendants(process.ppid).filter((p) => comm(p) === 'Xvfb');
const pct = (a, b, secs) => (100 * (b - a)) / secs;

// ---- xterm: N windows tiled on the screen, each running the agent ----

async function xtermSide() {
  const kids = [];
  for (let i = 0; i < N; i++) {
    const geo = `${COLS}x${LINES}+${(i % 4) * 640}+${Math.floor(i / 4) * 400}`;
    const args = ['-fa', `${FONT}:pixelsize=${FONT_PX}`, '-geometry', geo, '-e', 'bash', '--rcfile', rc, '-ic', AGENT];
    kids.push(spawn('xterm', args, { detached: true, stdio: 'ignore' }));
  }
  try {
    await sleep(3000);
    const pids = () => kids.map((k) => k.pid);
    const [a, x, t0] = [seconds(pids()), seconds(xserver()), Date.now()];
    await sleep(SECONDS * 1000);
    const secs = (Date.now() - t0) / 1000;
    return { own: pct(a, seconds(pids()), secs), x: pct(x, seconds(xserver()), secs) };
  } finally {
    for (const k of kids) {
      try {
        process.kill(-k.pid, 'SIGKILL');
      } catch {}
    }
  }
}

// ---- Quorvane: N nodes restored in a grid that fits the view ----

// Counts, in the page, each renderer's draws and their time, by frame (document.timeline's time
// holds still through one frame).
const DRAWS_START = `const p = (window.__qvDraws = { frames: new Map(), draws: 0, t0: performance.now(), undo: [] });
  for (const h of document.querySelectorAll('.host')) {
    const r = h.__qvTerm?._core?._renderService?._renderer?.value;
    if (!r || typeof r.draw !== 'function') continue;
    const draw = r.draw;
    r.draw = function (...args) {
      const t0 = performance.now();
      const out = draw.apply(this, args);
      const f = document.timeline.currentTime;
      p.frames.set(f, (p.frames.get(f) ?? 0) + performance.now() - t0);
      p.draws++;
      return out;
    };
    p.undo.push(() => (r.draw = draw));
  }
  // The page's own work by kind: animation-frame callbacks (the emulators' renders, ours among
  // them) and the frames they ran in, and timer callbacks (the emulators' parsing among them).
  // What the web process spends beyond these is WebKit's: style, layout, painting, loading.
  p.raf = { ms: 0, frames: new Set() };
  p.timers = { ms: 0, n: 0 };
  const raf = window.requestAnimationFrame;
  window.requestAnimationFrame = function (fn) {
    return raf.call(window, (t) => {
      const t0 = performance.now();
      try { return fn(t); } finally { p.raf.ms += performance.now() - t0; p.raf.frames.add(t); }
    });
  };
  p.undo.push(() => (window.requestAnimationFrame = raf));
  const timeout = window.setTimeout;
  window.setTimeout = function (fn, ...rest) {
    if (typeof fn !== 'function') return timeout.call(window, fn, ...rest);
    return timeout.call(window, (...a) => {
      const t0 = performance.now();
      try { return fn(...a); } finally { p.timers.ms += performance.now() - t0; p.timers.n++; }
    }, ...rest);
  };
  p.undo.push(() => (window.setTimeout = timeout));
  // The 2D context's calls, timed one by one: where a draw's time goes.
  p.calls = {};
  const proto = CanvasRenderingContext2D.prototype;
  for (const name of ['fillText', 'fillRect', 'drawImage', 'save', 'restore', 'clip', 'rect', 'beginPath', 'measureText']) {
    const fn = proto[name];
    proto[name] = function (...args) {
      const t0 = performance.now();
      const out = fn.apply(this, args);
      const c = (p.calls[name] ??= [0, 0]);
      c[0]++;
      c[1] += performance.now() - t0;
      return out;
    };
    p.undo.push(() => (proto[name] = fn));
  }
  for (const name of ['font', 'fillStyle']) {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    Object.defineProperty(proto, name, { ...d, set(v) {
      const t0 = performance.now();
      d.set.call(this, v);
      const c = (p.calls[name + '='] ??= [0, 0]);
      c[0]++;
      c[1] += performance.now() - t0;
    } });
    p.undo.push(() => Object.defineProperty(proto, name, d));
  }
  return p.undo.length;`;
const DRAWS_STOP = `const p = window.__qvDraws;
  p.undo.forEach((u) => u());
  const secs = (performance.now() - p.t0) / 1000;
  const ms = [...p.frames.values()].sort((a, b) => a - b);
  return { frames: ms.length / secs, draws: p.draws / secs, mean: ms.reduce((a, b) => a + b, 0) / Math.max(1, ms.length),
    p95: ms[Math.floor(ms.length * 0.95)] ?? 0, max: ms[ms.length - 1] ?? 0,
    rafFrames: p.raf.frames.size / secs, rafMs: p.raf.ms / secs, timerMs: p.timers.ms / secs, timers: p.timers.n / secs,
    calls: Object.entries(p.calls).sort((a, b) => b[1][1] - a[1][1]).map(([n, [k, t]]) => n + ' ' + (k / secs).toFixed(0) + '/s ' + (t / secs).toFixed(0) + ' ms/s').join(', ') };`;
const GRID = `return [...document.querySelectorAll('.host')].map((h) => h.__qvTerm).filter(Boolean).map((t) => t.cols + 'x' + t.rows)`;

let nodeSize = [640, 420];

async function openQuorvane(app) {
  const doc = grid(N, nodeSize);
  const s = await startApp({
    app,
    env: { SHELL: '/bin/bash' },
    prepareHome: (home) => {
      const ws = join(home, '.quorvane', 'workspaces', 'default');
      mkdirSync(ws, { recursive: true });
      writeFileSync(join(ws, 'workspace.json'), JSON.stringify(doc));
      writeFileSync(join(home, '.quorvane', 'preferences.json'), JSON.stringify({ terminalFont: FONT, terminalFontSize: FONT_PX }));
      writeFileSync(join(home, '.bashrc'), readFileSync(rc));
    },
  });
  const grids = await waitFor(async () => {
    const got = await s.exec(GRID);
    return got.length === N ? got : null;
  }, { timeout: 60000, what: `${N} terminals` });
  return { s, grids, ids: doc.nodes.map((n) => n.id) };
}

// The node size that gives the natives' grid: the first window is measured and, where its grid
// differs, opened again at the size its cells ask for.
async function fitQuorvane(app) {
  const q = await openQuorvane(app);
  const cell = await q.s.exec(`const t = document.querySelector('.host').__qvTerm;
    const c = t._core._renderService.dimensions.css.cell; return [t.cols, t.rows, c.width, c.height]`);
  if (q.grids.every((g) => g === `${COLS}x${LINES}`)) return q;
  await q.s.close();
  const [cols, rows, cw, ch] = cell;
  nodeSize = [nodeSize[0] + Math.ceil((COLS - cols) * cw), nodeSize[1] + Math.ceil((LINES - rows) * ch)];
  return openQuorvane(app);
}

async function quorvaneSide(app, profile, css, shot) {
  const { s, grids, ids } = await fitQuorvane(app);
  try {
    if (css) await s.exec(`const st = document.createElement('style'); st.textContent = arguments[0]; document.head.append(st);`, [css]);
    if (grids.some((g) => g !== `${COLS}x${LINES}`)) console.log(`  Quorvane's grids: ${[...new Set(grids)].join(', ')}`);
    for (const id of ids) await s.invoke('pty_write', { terminalId: id, data: `clear; ${AGENT}\r` });
    await sleep(3000);
    const web = descendants(s.driver.pid).filter((p) => /^WebKitWebProces/.test(comm(p)));
    const rec = profile && web.length ? startPerf(web) : null;
    const [c0, x0, t0] = [cpu(s.driver.pid), seconds(xserver()), Date.now()];
    await s.exec(DRAWS_START);
    await sleep(SECONDS * 1000);
    const draws = await s.exec(DRAWS_STOP);
    if (shot) spawnSync('import', ['-window', 'root', shot]);
    const [c1, x1] = [cpu(s.driver.pid), seconds(xserver())];
    const secs = (Date.now() - t0) / 1000;
    if (rec) await stopPerf(rec);
    const app = pct(c0.app, c1.app, secs);
    const w = pct(c0.web, c1.web, secs);
    return { own: app + w, app, web: w, x: pct(x0, x1, secs), draws, pid: appPid(s) };
  } finally {
    await s.close();
  }
}

// ---- perf on the web process ----

function startPerf(pids) {
  const out = process.env.QV_BENCH_PERF_DATA ?? join(dir, 'perf.data');
  const child = spawn('perf', ['record', '-g', '-o', out, '-p', pids.join(','), '--', 'sleep', String(SECONDS)], { stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderr.on('data', () => {});
  return { child, out };
}

async function stopPerf({ child, out }) {
  await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
  const report = (sort, n) => {
    const r = spawnSync('perf', ['report', '-i', out, '--no-children', '--sort', sort, '--stdio', '--percent-limit', '1', '-g', 'none'], { encoding: 'utf8', maxBuffer: 64 << 20 });
    return r.stdout.split('\n').filter((l) => /^\s+\d/.test(l)).slice(0, n);
  };
  console.log('  web process by library (perf, self time):');
  for (const l of report('dso', 12)) console.log(`   ${l}`);
  console.log('  web process by function:');
  for (const l of report('dso,sym', 30)) console.log(`   ${l}`);
}

// ---- the run ----

const CSS_B = process.env.QV_BENCH_CSS_B;
const APPS = { Quorvane: process.env.QV_APP, 'Quorvane B': process.env.QV_APP_B ?? (CSS_B ? process.env.QV_APP : undefined) };
const sides = [ONLY !== 'quorvane' && 'xterm', ONLY !== 'xterm' && 'Quorvane', ONLY !== 'xterm' && APPS['Quorvane B'] && 'Quorvane B'].filter(Boolean);
const got = Object.fromEntries(sides.map((side) => [side, []]));
console.log(`${N} agent-like terminals in view, ${SECONDS} s a measure; load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
for (let round = 0; round < ROUNDS; round++) {
  const order = sides.map((_, i) => sides[(i + round) % sides.length]);
  for (const side of order) {
    const profile = process.env.QV_BENCH_PERF === '1' && round === ROUNDS - 1 && side === 'Quorvane';
    const css = side === 'Quorvane B' ? CSS_B : undefined;
    const shot = process.env.QV_BENCH_SHOT && `${process.env.QV_BENCH_SHOT}-${side.replace(' ', '')}-${round + 1}.png`;
    const r = side === 'xterm' ? await xtermSide() : await quorvaneSide(APPS[side], profile, css, shot);
    got[side].push(r);
    const d = r.draws;
    console.log(`  round ${round + 1} ${side.padEnd(10)} ${r.own.toFixed(1).padStart(5)} %` +
      (r.web !== undefined ? ` (program ${r.app.toFixed(1)}, web ${r.web.toFixed(1)})` : '') +
      `  X server ${r.x.toFixed(1)} %` +
      (d ? `  frames ${d.frames.toFixed(1)}/s, draws ${d.draws.toFixed(0)}/s, drawing ${d.mean.toFixed(1)} ms a frame (95th ${d.p95.toFixed(1)}, max ${d.max.toFixed(1)})\n    page: animation frames ${d.rafFrames.toFixed(1)}/s taking ${d.rafMs.toFixed(0)} ms/s, timers ${d.timers.toFixed(0)}/s taking ${d.timerMs.toFixed(0)} ms/s\n    2D context: ${d.calls}` : ''));
  }
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (const side of sides) {
  const xs = got[side];
  console.log(`${side}: ${median(xs.map((r) => r.own)).toFixed(1)} % of a core (median of ${xs.length})` +
    (side !== 'xterm' ? `, web ${median(xs.map((r) => r.web)).toFixed(1)}, program ${median(xs.map((r) => r.app)).toFixed(1)}` : '') +
    `, X server ${median(xs.map((r) => r.x)).toFixed(1)}`);
}
if (got.xterm && got.Quorvane) console.log(`Quorvane / xterm: ${(median(got.Quorvane.map((r) => r.own)) / median(got.xterm.map((r) => r.own))).toFixed(1)}; load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
process.exit(0);
