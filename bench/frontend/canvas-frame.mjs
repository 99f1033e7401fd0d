// Canvas frame time in headless Chromium: N nodes and M ropes in the hanging-rope style, one
// node dragged a little every frame. Prints, per size, median and p95 of the main-thread time
// per frame and whether any frame work is left once everything rests. A drag should cost what
// moves (one node, its ropes), not the whole canvas: the sizes are run one after another.
//
//   cd frontend && npx vite build && node ../bench/frontend/canvas-frame.mjs [frames] [nodes:ropes ...]
//   (default: 300 frames, 40:60 200:300)
import { chromium } from '../../frontend/node_modules/playwright-core/index.mjs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fakeOptions, fakeTransport } from '../../frontend/tests/browser/support/fake-transport.js';
import { startServer } from '../../frontend/tests/browser/support/server.js';

const FRAMES = Number(process.argv[2] ?? 300);
const SIZES = (process.argv.length > 3 ? process.argv.slice(3) : ['40:60', '200:300']).map((a) => {
  const [n, r] = a.split(':').map(Number);
  if (!(n >= 2) || !(r >= 0)) throw new Error(`a size is nodes:ropes, not ${a}`);
  return { nodes: n, ropes: r };
});
const BUDGET_MS = 8;

function workspace(NODES, ROPES) {
  const nodes = [];
  for (let i = 0; i < NODES; i++) {
    nodes.push({
      id: `n${i}`, name: `Text ${i}`, x: 300 + (i % 8) * 300, y: 80 + Math.floor(i / 8) * 220,
      width: 220, height: 120, kind: 'text', text: '', fontSize: 22,
    });
  }
  const connections = [];
  const seen = new Set();
  for (let i = 0; connections.length < ROPES && i < ROPES * 20; i++) {
    const a = i % NODES;
    const b = (a + 1 + Math.floor(i / NODES) * 7) % NODES;
    const key = a < b ? `${a}|${b}` : `${b}|${a}`;
    if (a !== b && !seen.has(key)) {
      seen.add(key);
      connections.push({ a: `n${a}`, b: `n${b}` });
    }
  }
  // Clear of the sidebar and the toolbar, so the drag starts on the node's title bar.
  return { camera: { x: 150, y: 60, zoom: 0.5 }, nodes, connections };
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

const server = await startServer();
try {
  for (const size of SIZES) await run(size.nodes, size.ropes);
} finally {
  await server.close();
}

async function run(NODES, ROPES) {
  const dataDir = mkdtempSync(join(tmpdir(), 'qv-bench-'));
  const context = await chromium.launchPersistentContext(dataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
    viewport: { width: 1280, height: 832 },
  });
  const doc = workspace(NODES, ROPES);
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.addInitScript(fakeTransport, fakeOptions());
    await page.addInitScript((doc) => {
      // The back end's rope list: connect_nodes adds, connections_list answers.
      const ropes = [];
      const h = window.__fake.handlers;
      h.load_workspace = () => doc;
      h.connect_nodes = ({ a, b }) => void ropes.push(a <= b ? { a, b } : { a: b, b: a });
      h.connections_list = () => ropes;
      // Count the page's own animation frames; the bench's frames use the original.
      const raf = window.requestAnimationFrame.bind(window);
      window.__benchRaf = raf;
      window.__appFrames = 0;
      window.requestAnimationFrame = (cb) => {
        window.__appFrames++;
        return raf(cb);
      };
    }, doc);
    await page.goto(server.url);
    await page.waitForFunction((n) => document.querySelectorAll('.qv-rope').length === n, doc.connections.length, {
      timeout: 60000,
    });

    // Let the ropes settle first, then start dragging the first node by its title bar.
    const settle = () =>
      page.evaluate(async () => {
        const wait = (ms) => new Promise((r) => setTimeout(r, ms));
        const start = performance.now();
        for (;;) {
          const before = window.__appFrames;
          await wait(500);
          if (window.__appFrames === before) return performance.now() - start - 500;
          if (performance.now() - start > 30000) return -1;
        }
      });
    const settledMs = await settle();

    // A node in the middle of the window, away from every floating panel.
    const DRAGGED = 19;
    const slot = page.locator('.qv-node-slot').nth(DRAGGED);
    const startTransform = await slot.evaluate((el) => el.style.transform);
    const bar = slot.locator('[data-node-titlebar]');
    const box = await bar.boundingBox();
    const x0 = box.x + 6; // the glyph at the bar's left end, not a button
    const y0 = box.y + box.height / 2;
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    // Where the main thread's time goes during the drag: script, style, layout, and the rest
    // of its tasks (mostly painting).
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const metrics = async () =>
      Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    const m0 = await metrics();
    const times = await page.evaluate(
      ({ frames, x0, y0 }) =>
        new Promise((resolve) => {
          const viewport = document.querySelector('.qv-canvas');
          const out = [];
          const channel = new MessageChannel();
          let t0 = 0;
          let i = 0;
          channel.port1.onmessage = () => {
            out.push(performance.now() - t0);
            if (++i < frames) window.__benchRaf(tick);
            else resolve(out);
          };
          function tick() {
            t0 = performance.now();
            const dx = 120 * Math.sin(i / 15);
            const dy = 60 * Math.cos(i / 20);
            viewport.dispatchEvent(new PointerEvent('pointermove', {
              bubbles: true, pointerId: 1, pointerType: 'mouse', clientX: x0 + dx, clientY: y0 + dy,
            }));
            // A message posted from an animation frame runs after that frame's rendering.
            channel.port2.postMessage(0);
          }
          window.__benchRaf(tick);
        }),
      { frames: FRAMES, x0, y0 },
    );
    const m1 = await metrics();
    await page.mouse.up();
    if ((await slot.evaluate((el) => el.style.transform)) === startTransform) {
      throw new Error('the drag did not move the node: something covers its title bar');
    }
    const restMs = await settle();
    const idleFrames = await page.evaluate(async () => {
      const before = window.__appFrames;
      await new Promise((r) => setTimeout(r, 2000));
      return window.__appFrames - before;
    });

    const median = quantile(times, 0.5);
    const p95 = quantile(times, 0.95);
    const fmt = (v) => v.toFixed(2).padStart(7);
    console.log(`canvas frame, ${NODES} nodes, ${doc.connections.length} ropes, style "rope", dragging one node, ${times.length} frames`);
    console.log(`  median ${fmt(median)} ms   budget ${BUDGET_MS} ms   ratio ${(median / BUDGET_MS).toFixed(2)}`);
    console.log(`  p95    ${fmt(p95)} ms   budget ${BUDGET_MS} ms   ratio ${(p95 / BUDGET_MS).toFixed(2)}`);
    console.log(`  max    ${fmt(Math.max(...times))} ms`);
    const per = (k) => (((m1[k] - m0[k]) * 1000) / times.length).toFixed(2);
    console.log(`  per frame: script ${per('ScriptDuration')} ms, style ${per('RecalcStyleDuration')} ms, ` +
      `layout ${per('LayoutDuration')} ms, all tasks ${per('TaskDuration')} ms`);
    console.log(`  settle after load     ${settledMs < 0 ? 'never' : `${settledMs.toFixed(0)} ms`}`);
    console.log(`  settle after drag     ${restMs < 0 ? 'never' : `${restMs.toFixed(0)} ms`}`);
    console.log(`  frames at rest (2 s)  ${idleFrames}   reference 0`);
  } finally {
    await context.close();
    rmSync(dataDir, { recursive: true, force: true });
  }
}
