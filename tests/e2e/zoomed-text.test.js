// A terminal zoomed out on the canvas, in the real window (WebKitGTK's own text engine, whose
// fonts at a zoomed size have hinted advances of their own): each row of text is drawn in a
// few runs, not a character at a time, which a dozen agents in view could not afford, and each
// glyph still lands on its own cell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bufferLines, startApp, waitFor, writeWorkspace } from './webdriver.js';

const ZOOM = 0.43; // twelve default nodes fitted into the view
const SPACED = Array.from({ length: 30 }, () => 'x').join(' ');
const HOST = `document.querySelector('.qv-node-slot[data-node-id="t0"] [data-terminal-area] .host')`;

// In the page: a full redraw of the viewport with the context's fillText calls counted, then,
// for row `row`, the ink centre (bitmap x) of each cell holding an "x" and the cell's own centre.
const REDRAW = `const done = arguments[arguments.length - 1];
  const row = arguments[0];
  const term = ${HOST}.__qvTerm;
  const r = term._core._renderService._renderer.value;
  const frame = () => new Promise((f) => requestAnimationFrame(f));
  (async () => {
    let calls = 0;
    const fill = r.ctx.fillText;
    r.ctx.fillText = function (...a) {
      calls++;
      return fill.apply(this, a);
    };
    r.clear();
    r.redraw();
    for (let i = 0; i < 100 && (i < 3 || r.skipped || r.skipTimer); i++) await frame();
    r.ctx.fillText = fill;
    const top = Math.round(row * r.px.ch);
    const h = Math.round((row + 1) * r.px.ch) - top;
    const data = r.ctx.getImageData(0, top, r.canvas.width, h).data;
    const bg = [data[0], data[1], data[2]];
    const ink = new Float64Array(r.canvas.width);
    for (let y = 0; y < h; y++)
      for (let x = 0; x < r.canvas.width; x++) {
        const i = (y * r.canvas.width + x) * 4;
        ink[x] += Math.abs(data[i] - bg[0]) + Math.abs(data[i + 1] - bg[1]) + Math.abs(data[i + 2] - bg[2]);
      }
    const line = term.buffer.active.getLine(term.buffer.active.viewportY + row);
    const cells = [];
    for (let c = 0; c < term.cols; c++) {
      if (line.getCell(c).getChars() !== 'x') continue;
      // The ink within a cell either side of the cell's own: a glyph drifted off its cell shows.
      let sum = 0;
      let moment = 0;
      for (let x = Math.max(0, Math.floor((c - 1) * r.px.cw)); x < Math.min(ink.length, Math.ceil((c + 2) * r.px.cw)); x++) {
        sum += ink[x];
        moment += ink[x] * (x + 0.5);
      }
      cells.push([c, sum > 0 ? moment / sum : -1, (c + 0.5) * r.px.cw]);
    }
    return { calls, scale: r.scale, cw: r.px.cw, cells };
  })().then(done);`;

test('a zoomed-out terminal draws each row of text in a few runs, every glyph on its own cell', async () => {
  const s = await startApp({
    env: { SHELL: '/bin/bash' },
    prepareHome: (h) =>
      writeWorkspace(h, {
        camera: { x: 100, y: 60, zoom: ZOOM },
        nodes: [{ id: 't0', name: 'T0', kind: 'terminal', x: 0, y: 0, width: 640, height: 420 }],
        connections: [],
      }),
  });
  try {
    await waitFor(async () => (await bufferLines(s, 't0', 5)).some((l) => l.trim() !== ''), { what: 'the prompt', timeout: 60000 });
    await s.invoke('pty_write', { terminalId: 't0', data: `clear; printf '%s\\n' '${SPACED}' 'the quick brown fox jumps over the lazy dog 0123456789'\r` });
    await waitFor(async () => (await bufferLines(s, 't0', 30)).some((l) => l.startsWith('the quick')), { what: 'the rows', timeout: 30000 });
    await waitFor(() => s.exec(`const r = ${HOST}.__qvTerm._core._renderService._renderer.value; return Math.abs(r.scale - ${ZOOM}) < 0.02`), {
      what: 'the zoomed surface',
      timeout: 30000,
    });
    const row = await s.exec(`const b = ${HOST}.__qvTerm.buffer.active;
      for (let y = 0; y < 30; y++) if (b.getLine(b.viewportY + y)?.translateToString(true).startsWith('x x')) return y;
      return -1;`);
    assert.ok(row >= 0, 'the spaced row is in view');
    const got = await s.execAsync(REDRAW, [row]);
    assert.equal(got.cells.length, 30);
    // Three rows of text (the spaced row, the sentence, the prompt) and the cursor: a few runs,
    // where a character at a time takes one call for each of the 85 characters.
    assert.ok(got.calls <= 8, `${got.calls} fillText calls for three rows of text`);
    const off = got.cells.filter(([, inkAt, centre]) => Math.abs(inkAt - centre) > 1).map(([c, inkAt, centre]) => `col ${c}: ink at ${inkAt.toFixed(1)}, cell centre ${centre.toFixed(1)}`);
    assert.deepEqual(off, [], `glyphs off their cells (cell ${got.cw.toFixed(2)} px)`);
  } finally {
    await s.close();
  }
});
