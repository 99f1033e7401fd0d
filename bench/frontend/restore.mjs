// Restoring a saved workspace of terminal nodes in the real window, then dragging one of them.
// For each count of saved terminals it prints the time from the program's start to the page, to
// every node on the page (its emulator open), to every prompt on screen, and the page's longest
// stall meanwhile (the largest gap between the ticks of a 10 ms page timer, less 10 ms). With
// the middle count it then drags one node for about 2 s and prints frames per second and the
// longest stall during the drag.
//
//   cd frontend && npx vite build && cd ..
//   cmake --preset e2e && cmake --build --preset e2e --target Quorvane-e2e quorvane
//   QV_APP=build/e2e/Quorvane-e2e dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" \
//     node bench/frontend/restore.mjs [counts, default 5,30,60] [drag count, default 30]
//
// Every run uses a scratch HOME (startApp makes one) with QUORVANE_NO_INSTALL_SKILLS=1. The page
// timer starts when the page is up, so stalls before that are not seen.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, waitFor } from '../../tests/e2e/webdriver.js';

const COUNTS = String(process.argv[2] ?? '5,30,60').split(',').map(Number);
const DRAG_COUNT = Number(process.argv[3] ?? 30);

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

const fmt = (ms) => (ms === null ? '   never' : `${(ms / 1000).toFixed(2).padStart(6)} s`);

console.log('restore of saved terminals, real window (times from the program start)');
for (const n of [...new Set([...COUNTS, DRAG_COUNT])].sort((a, b) => a - b)) {
  const doc = workspace(n);
  const t0 = Date.now();
  const s = await startApp({
    env: { SHELL: '/bin/bash' },
    prepareHome: (home) => {
      const dir = join(home, '.quorvane', 'workspaces', 'default');
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, 'workspace.json'), JSON.stringify(doc));
    },
  });
  try {
    const pageAt = Date.now();
    await s.exec(MONITOR, [n]);
    const m = await waitFor(() => s.exec('const m = window.__rb; return m.promptsAt !== null ? m : null'), {
      timeout: 120000, interval: 200, what: `${n} prompts`,
    }).catch(() => s.exec('return window.__rb'));
    await s.exec('window.__rb.stop = true');
    if (COUNTS.includes(n)) {
      console.log(`  ${String(n).padStart(3)} terminals: page ${fmt(pageAt - t0)}   every node ${fmt(m.nodesAt && m.nodesAt - t0)}` +
        `   every prompt ${fmt(m.promptsAt && m.promptsAt - t0)}   longest stall ${m.stall.toFixed(0).padStart(5)} ms`);
    }
    if (n === DRAG_COUNT) {
      const d = await drag(s);
      console.log(`  ${String(n).padStart(3)} terminals, one dragged for ${(d.ms / 1000).toFixed(1)} s: ` +
        `${d.fps.toFixed(1)} frames/s   longest stall ${d.stall.toFixed(0)} ms`);
    }
  } finally {
    await s.close();
  }
}
