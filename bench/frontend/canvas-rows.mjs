// What the canvas renderer's drawing costs in headless Chromium: main-thread milliseconds of one
// draw for a changed row (a whole agent-like line written anew), the same eight rows drawn
// again and again (many in one task, so the page's coarse clock resolves them), a status
// counter (one cell), and a full redraw of a screen of agent-like output (once per frame, and
// again and again). Prints median and p90 per case; the
// machine is shared, so run it a few times and compare ranges, not single figures.
//
//   cd frontend && npx vite build && node ../bench/frontend/canvas-rows.mjs [samples, default 150]
import { openApp } from '../../frontend/tests/browser/support/browser.js';

const SAMPLES = Number(process.argv[2] ?? 150);

const LINES = [
  '⏺ Read(src/lib/nodes/canvas-renderer.js) · 748 lines',
  '  ⎿  Found 12 matches in 4 files (ctrl+r to expand)',
  'ℹ Skipping project agents: none configured',
  '✓ 214 tests passed  ✗ 0 failed  ● watching for changes',
  'if (a != b && c->d => e) { return x <= y; }  // === ok',
  '\x1b[1m## Summary\x1b[0m of the \x1b[4mchanges\x1b[0m made so far: \x1b[32m+128\x1b[0m \x1b[31m-40\x1b[0m',
  'The quick brown fox jumps over the lazy dog 0123456789',
  '⏸ manual mode on (shift+tab to cycle)  · ✻ Thinking… (12s · esc to interrupt)',
];

const node = { id: 't1', name: 'Terminal 1', kind: 'terminal', x: 260, y: 80, width: 760, height: 520 };
const app = await openApp({
  beforeLoad: async (page) => {
    await page.addInitScript((doc) => (window.__fake.handlers.load_workspace = () => doc), { nodes: [node], camera: { x: 0, y: 0, zoom: 1 }, connections: [] });
    // Cross-origin isolated, the page's clock reads microseconds rather than a tenth of a millisecond.
    await page.route('**/*', async (route) => {
      const response = await route.fetch();
      const headers = { ...response.headers(), 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'require-corp' };
      await route.fulfill({ response, headers });
    });
  },
});
try {
  const sel = '.qv-node-slot[data-node-id="t1"] .host';
  await app.page.waitForFunction((s) => document.querySelector(s)?.__qvTerm, sel, { timeout: 60000 });
  const figures = await app.page.evaluate(
    async ([sel, lines, samples]) => {
      if (!crossOriginIsolated) throw new Error('the page is not cross-origin isolated: its clock is too coarse');
      const term = document.querySelector(sel).__qvTerm;
      const renderer = term._core._renderService._renderer.value;
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      let took = null;
      const draw = renderer.renderRows.bind(renderer);
      renderer.renderRows = (start, end) => {
        const drawn = renderer.lastDraw;
        const t0 = performance.now();
        draw(start, end);
        if (renderer.lastDraw !== drawn) took = performance.now() - t0;
      };
      async function sample(change) {
        const times = [];
        for (let i = 0; i < samples; i++) {
          took = null;
          await change(i);
          // A draw waits for its frame, and one right after another for the next gap.
          for (let k = 0; k < 60 && took === null; k++) await frame();
          if (took !== null) times.push(took);
          await new Promise((r) => setTimeout(r, 45));
        }
        times.sort((a, b) => a - b);
        const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))];
        return { n: times.length, median: q(0.5), p90: q(0.9) };
      }
      // Each of the first eight rows drawn again whole, many times in one task, in batches:
      // fine enough for the page's coarse clock. Every draw is taken as a frame of its own, so
      // the frame budget lets it through.
      async function again(batches, whole = false) {
        let tick = 0;
        Object.defineProperty(document, 'timeline', { configurable: true, value: { get currentTime() { return ++tick; } } });
        const times = [];
        for (let b = 0; b < batches; b++) {
          await frame();
          const t0 = performance.now();
          for (let k = 0; k < 50; k++) {
            if (whole) {
              renderer.drawnRows = [];
              renderer.lastDraw = -Infinity;
              draw(0, term.rows - 1);
              continue;
            }
            for (let y = 0; y < 8; y++) {
              renderer.drawnRows[y] = null;
              renderer.lastDraw = -Infinity;
              draw(y, y);
            }
          }
          times.push((performance.now() - t0) / (whole ? 50 : 400));
        }
        delete document.timeline;
        times.sort((a, b) => a - b);
        const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))];
        return { n: times.length * (whole ? 50 : 400), median: q(0.5), p90: q(0.9), best: times[0] };
      }
      const write = (s) => new Promise((r) => term.write(s, r));
      const rows = term.rows;
      await write(Array.from({ length: 40 }, (_, i) => lines[i % lines.length]).join('\r\n'));
      return {
        again: await again(Math.ceil(samples / 5)),
        'full again': await again(Math.ceil(samples / 5), true),
        row: await sample((i) => write(`\x1b[5;1H\x1b[2K${lines[i % lines.length]} ${i}`)),
        counter: await sample((i) => write(`\x1b[9;60H${i % 10}`)),
        // Every row drawn anew, as after a scroll.
        full: await sample(() => {
          renderer.drawnRows = [];
          term.refresh(0, rows - 1);
        }),
        calls: (() => {
          // What one full redraw asks of the context: the same on any machine.
          const counts = {};
          const ctx = renderer.ctx;
          const originals = {};
          for (const name of ['fillText', 'fillRect', 'save', 'clip']) {
            originals[name] = ctx[name];
            counts[name] = 0;
            ctx[name] = function (...args) {
              counts[name]++;
              return originals[name].apply(this, args);
            };
          }
          renderer.drawnRows = [];
          renderer.lastDraw = -Infinity;
          draw(0, rows - 1);
          for (const name of Object.keys(originals)) ctx[name] = originals[name];
          return counts;
        })(),
        rows,
        cols: term.cols,
      };
    },
    [sel, LINES, SAMPLES],
  );
  const f = (x) => x.toFixed(3);
  console.log(`terminal ${figures.cols}x${figures.rows}, ${SAMPLES} samples each (ms of main thread per draw)`);
  for (const k of ['row', 'again', 'counter', 'full', 'full again']) {
    const s = figures[k];
    const best = s.best === undefined ? '' : `  best batch ${f(s.best)}`;
    console.log(`${k.padEnd(10)} median ${f(s.median)}  p90 ${f(s.p90)}${best}  (${s.n} draws)`);
  }
  console.log(`calls of one full redraw: ${JSON.stringify(figures.calls)}`);
} finally {
  await app.close();
}
