// Restoring a saved workspace of terminal nodes in the real window, then dragging one of them.
// For each count of saved terminals it prints the time from the program's start (its process's
// start time) to the page, to every node on the page (its emulator open), to every prompt on
// screen, and the page's longest stall meanwhile (the largest gap between the ticks of a 10 ms
// page timer, less 10 ms); then where the start waited: the program's own phases (stamped into
// QUORVANE_START_TRACE) and the page's marks (qv:* performance marks; for the terminals the
// first and the last of each step). With the drag count it then drags one node for about 2 s
// and prints frames per second and the longest stall during the drag.
//
//   cd frontend && npx vite build && cd ..
//   cmake --preset e2e && cmake --build --preset e2e --target Quorvane-e2e quorvane
//   QV_APP=build/e2e/Quorvane-e2e dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" \
//     node bench/frontend/restore.mjs [counts, default 1,30,60] [drag count, default 30; 0: none]
//
// QV_BENCH_ROUNDS sets the rounds (default 3); QV_APP_B names a second build (another commit's),
// started in the same rounds, the order turned each round. Every run uses a scratch HOME
// (startApp makes one) with QUORVANE_NO_INSTALL_SKILLS=1. The page timer starts when the page
// is up, so stalls before that are not seen.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startApp, waitFor } from '../../tests/e2e/webdriver.js';
import { appPid } from '../frontend-terminal/common.mjs';

const COUNTS = String(process.argv[2] ?? '1,30,60').split(',').map(Number);
const DRAG_COUNT = Number(process.argv[3] ?? 30);
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 3);
const BUILDS = [['A', process.env.QV_APP], ...(process.env.QV_APP_B ? [['B', process.env.QV_APP_B]] : [])];

// A grid of terminals at zoom 0.5, a rope between neighbours: what a day's workspace holds.
function workspace(n) {
  const nodes = [];
  for (let i = 0; i < n; i++) {
    nodes.push({
      id: `saved-${i}`, name: `Terminal ${i + 1}`, x: (i % 6) * 520, y: Math.floor(i / 6) * 360,
      width: 480, height: 320, kind: 'terminal',
    });
  }
  const connections = [];
  for (let i = 1; i < n; i++) connections.push({ a: `saved-${i - 1}`, b: `saved-${i}` });
  return { camera: { x: 260, y: 70, zoom: 0.5 }, nodes, connections };
}

// Runs in the page from the moment it is up: stall meter, and the times all nodes and prompts are there.
const MONITOR = `
  const n = arguments[0];
  const m = (window.__rb = { stall: 0, nodesAt: null, promptsAt: null, stop: false });
  let last = performance.now();
  const hasPrompt = (slot) => {
    const t = slot.querySelector('[data-terminal-area] .host')?.__qvTerm;
    if (!t) return false;
    const b = t.buffer.active;
    for (let y = 0; y < b.length; y++) if (b.getLine(y).translateToString(true).trim() !== '') return true;
    return false;
  };
  const done = new Set();
  (function tick() {
    const now = performance.now();
    m.stall = Math.max(m.stall, now - last - 10);
    last = now;
    const slots = document.querySelectorAll('.qv-node-slot[data-kind="terminal"]');
    if (m.nodesAt === null && slots.length === n && [...slots].every((s) => s.querySelector('.xterm'))) m.nodesAt = Date.now();
    if (m.promptsAt === null && slots.length === n) {
      for (const s of slots) if (!done.has(s) && hasPrompt(s)) done.add(s);
      if (done.size === n) m.promptsAt = Date.now();
    }
    if (!m.stop) setTimeout(tick, 10);
  })();`;

async function drag(s) {
  const at = await s.exec(`const bars = document.querySelectorAll('.qv-node-slot[data-kind="terminal"] [data-node-titlebar]');
    const r = bars[Math.min(bars.length - 1, 7)].getBoundingClientRect();
    return { x: Math.round(r.left + 8), y: Math.round(r.top + r.height / 2) };`);
  await s.exec(`const m = (window.__drag = { frames: 0, stall: 0, stop: false });
    let last = performance.now();
    (function frame() { m.frames++; requestAnimationFrame(() => { if (!m.stop) frame(); }); })();
    (function tick() {
      const now = performance.now();
      m.stall = Math.max(m.stall, now - last - 10);
      last = now;
      if (!m.stop) setTimeout(tick, 10);
    })();`);
  const moves = [];
  for (let i = 1; i <= 60; i++) {
    moves.push({ type: 'pointerMove', duration: 33, origin: 'viewport',
      x: Math.round(at.x + 160 * Math.sin(i / 10)), y: Math.round(at.y + 80 * Math.sin(i / 15)) });
  }
  const t0 = Date.now();
  await s.exec('window.__drag.frames = 0; window.__drag.stall = 0');
  await s.cmd('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', x: at.x, y: at.y, origin: 'viewport' }, { type: 'pointerDown', button: 0 },
      ...moves, { type: 'pointerUp', button: 0 }] }],
  });
  const ms = Date.now() - t0;
  const r = await s.exec('window.__drag.stop = true; return window.__drag');
  return { fps: (r.frames * 1000) / ms, stall: r.stall, ms };
}

const fmt = (ms) => (ms === null || !Number.isFinite(ms) ? '   never' : `${(ms / 1000).toFixed(2).padStart(6)} s`);
const median = (xs) => {
  const v = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : NaN;
};

// The process's start in wall-clock ms, from its start time in jiffies since boot.
function processStart(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - Number(f[19]) / 100) * 1000;
}

// Phase -> ms from the program's start. Terminal marks (qv:step:id) give the first and the last.
function phases(t0, trace, page) {
  const out = {};
  for (const [name, at] of trace) out[`program ${name}`] = at - t0;
  const nav = page.nav;
  if (nav) {
    out['page response'] = page.origin + nav.responseEnd - t0;
    out['page interactive'] = page.origin + nav.domInteractive - t0;
  }
  const steps = {};
  for (const { name, at } of page.marks) {
    const m = /^qv:([a-z]+):(.+)$/.exec(name);
    if (!m) out[`page ${name.slice(3)}`] = page.origin + at - t0;
    else (steps[m[1]] ??= []).push(page.origin + at - t0);
  }
  for (const [step, xs] of Object.entries(steps)) {
    out[`terminals ${step}, first`] = Math.min(...xs);
    out[`terminals ${step}, last`] = Math.max(...xs);
  }
  return out;
}

async function startOnce(app, n) {
  const doc = workspace(n);
  const home = makeHome();
  const traceFile = join(home, 'start-trace.txt');
  const s = await startApp({
    app,
    home,
    env: { SHELL: '/bin/bash', QUORVANE_START_TRACE: traceFile },
    prepareHome: () => {
      const dir = join(home, '.quorvane', 'workspaces', 'default');
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, 'workspace.json'), JSON.stringify(doc));
    },
  });
  const t0 = processStart(appPid(s));
  const pageAt = Date.now();
  await s.exec(MONITOR, [n]);
  const m = await waitFor(() => s.exec('const m = window.__rb; return m.promptsAt !== null ? m : null'), {
    timeout: 120000, interval: 50, what: `${n} prompts`,
  }).catch(() => s.exec('return window.__rb'));
  await s.exec('window.__rb.stop = true');
  const page = await s.exec(`return { origin: performance.timeOrigin,
    nav: performance.getEntriesByType('navigation')[0]?.toJSON(),
    marks: performance.getEntriesByType('mark').filter((e) => e.name.startsWith('qv:')).map((e) => ({ name: e.name, at: e.startTime })) }`);
  const trace = existsSync(traceFile)
    ? readFileSync(traceFile, 'utf8').trim().split('\n').filter(Boolean).map((l) => l.split(' ')).map(([k, v]) => [k, Number(v)])
    : [];
  return {
    s,
    figures: { page: pageAt - t0, nodes: m.nodesAt && m.nodesAt - t0, prompts: m.promptsAt && m.promptsAt - t0, stall: m.stall },
    phases: phases(t0, trace, page),
  };
}

console.log(`restore of saved terminals, real window (times from the program's process start; medians of ${ROUNDS} rounds)`);
for (const n of [...new Set([...COUNTS, DRAG_COUNT])].filter((c) => c > 0).sort((a, b) => a - b)) {
  const got = Object.fromEntries(BUILDS.map(([name]) => [name, []]));
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? [...BUILDS].reverse() : BUILDS;
    for (const [name, app] of order) {
      const r = await startOnce(app, n);
      try {
        got[name].push(r);
        if (COUNTS.includes(n)) {
          const f = r.figures;
          console.log(`  ${name} ${String(n).padStart(3)} terminals: page ${fmt(f.page)}   every node ${fmt(f.nodes)}` +
            `   every prompt ${fmt(f.prompts)}   longest stall ${f.stall.toFixed(0).padStart(5)} ms`);
        }
        if (n === DRAG_COUNT && round === 0) {
          const d = await drag(r.s);
          console.log(`  ${name} ${String(n).padStart(3)} terminals, one dragged for ${(d.ms / 1000).toFixed(1)} s: ` +
            `${d.fps.toFixed(1)} frames/s   longest stall ${d.stall.toFixed(0)} ms`);
        }
      } finally {
        await r.s.close();
      }
    }
  }
  if (!COUNTS.includes(n)) continue;
  console.log(`  ${n} terminals, medians (ms from the program's start):`);
  const rows = [...new Set(BUILDS.flatMap(([name]) => got[name].flatMap((r) => Object.keys(r.phases))))];
  const at = (name, key) => median(got[name].map((r) => r.phases[key]));
  rows.sort((a, b) => at(BUILDS[0][0], a) - at(BUILDS[0][0], b));
  for (const key of [...rows, 'every prompt']) {
    const cells = BUILDS.map(([name]) => {
      const v = key === 'every prompt' ? median(got[name].map((r) => r.figures.prompts)) : at(name, key);
      return `${name} ${Number.isFinite(v) ? v.toFixed(0).padStart(6) : '     -'}`;
    });
    console.log(`    ${key.padEnd(28)} ${cells.join('   ')}`);
  }
}
