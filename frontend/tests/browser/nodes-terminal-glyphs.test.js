// Where the canvas renderer puts its glyphs, checked in Chromium against the emulator's own DOM
// renderer on agent-like output: the same text in a node drawn by each, compared cell by cell;
// and against itself: what a partial redraw leaves must be what a full redraw draws.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWorkspace, terminalAt, waitForDrawn, waitForScreen } from './support/workspace.js';

const host = (id) => `.qv-node-slot[data-node-id="${id}"] [data-terminal-area] .host`;

// A workspace with one terminal node drawn by `renderer`, its id and its emulator in the page.
// `noSwitch`: the 2D context has no textRendering, as in an engine without it.
async function openTerminal(renderer, { camera, contextOptions, noSwitch = false } = {}) {
  const app = await openWorkspace({
    nodes: [terminalAt('Terminal 1', 260, 80, { width: 760, height: 420 })],
    camera,
    contextOptions,
    setup: ([r, bare]) => {
      localStorage.setItem('qv.terminalRenderer', r);
      if (bare) delete CanvasRenderingContext2D.prototype.textRendering;
    },
    arg: [renderer, noSwitch],
  });
  await app.waitCall('pty_spawn');
  const id = await app.nodeId('Terminal 1');
  const inPage = (fn, arg) =>
    app.page.evaluate(
      ([sel, f, a]) => new Function('term', 'a', f)(document.querySelector(sel).__qvTerm, a),
      [host(id), fn, arg],
    );
  return { app, page: app.page, id, inPage };
}

// Output, then what it left drawn.
async function show(t, data, marker) {
  await t.app.emit('pty:output', { terminalId: t.id, data });
  await waitForScreen(t.page, t.id, marker);
  await settled(t);
}

const settled = (t) => waitForDrawn(t.page, t.id);

// The agent-like set: symbols of U+2000-U+27FF that the terminal font lacks, ligature pairs,
// wide characters, bold, Greek and Cyrillic; the cursor waits on the last row.
const AGENT_ROWS = [
  'ℹℹℹℹℹℹℹℹℹℹ|0123456789',
  'ℹ Skipping project agents… ⏺ Read(src/app.js) ⏸ manual mode on',
  '✓ done ✗ failed ● live ⎿ → ← ★ ⚠ ⚡ ✻ ⟹ x|',
  'a != b -> c => d === e <= f >= g :: h // i |- j',
  '日本語テキスト|한국어|中文|',
  '\x1b[1m## bold text ℹ ✓ ⏺ 日本 != ->\x1b[0m|',
  'αβγ δέλτα Привет мир ⏸|',
];

// In the page: each cell's ink (how far its pixels are from the background, summed) and the x of
// its ink's centre within the cell, read from a PNG of the terminal's screen.
async function cellInk([png, cols, rows, cellW, cellH]) {
  const bitmap = await createImageBitmap(
    await (await fetch(`data:image/png;base64,${png}`)).blob(),
  );
  const c = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = c.getContext('2d');
  ctx.drawImage(bitmap, 0, 0);
  const data = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
  const bg = [data[0], data[1], data[2]];
  const cells = [];
  for (let row = 0; row < rows; row++) {
    const line = [];
    for (let col = 0; col < cols; col++) {
      const x0 = Math.round(col * cellW);
      const x1 = Math.round((col + 1) * cellW);
      let ink = 0;
      let moment = 0;
      for (let y = Math.round(row * cellH); y < Math.round((row + 1) * cellH); y++) {
        for (let x = x0; x < x1; x++) {
          const i = (y * bitmap.width + x) * 4;
          const d =
            (Math.abs(data[i] - bg[0]) +
              Math.abs(data[i + 1] - bg[1]) +
              Math.abs(data[i + 2] - bg[2])) /
            765;
          ink += d;
          moment += d * (x - x0);
        }
      }
      line.push({ ink, centre: ink > 0 ? moment / ink : 0 });
    }
    cells.push(line);
  }
  return cells;
}

async function screenInk(t, rows, zoom = 1) {
  const png = (await t.page.locator(`${host(t.id)} .xterm-screen`).screenshot()).toString('base64');
  const cell = await t.inPage('return term._core._renderService.dimensions.css.cell');
  const cols = await t.inPage('return term.cols');
  return t.page.evaluate(cellInk, [png, cols, rows, cell.width * zoom, cell.height * zoom]);
}

test('every glyph starts on its own cell, where the DOM renderer draws it, and ligatures show as typed', async () => {
  for (const zoom of [1, 2]) await againstDom(zoom);
});

async function againstDom(zoom) {
  const text = AGENT_ROWS.join('\r\n') + `\x1b[${AGENT_ROWS.length + 2};1H`;
  const drawn = {};
  let empty = null; // by row and column: whether the cell holds no character
  for (const renderer of ['dom', 'canvas']) {
    const t = await openTerminal(renderer, { camera: { x: 0, y: 0, zoom } });
    await show(t, text, 'Привет');
    if (renderer === 'canvas') await surfaceSettled(t, `zoom ${zoom}`);
    await settled(t);
    assert.equal(
      await t.page
        .locator(host(t.id))
        .evaluate((e) => e.parentElement.dataset.renderer ?? e.dataset.renderer),
      renderer,
    );
    drawn[renderer] = await screenInk(t, AGENT_ROWS.length, zoom);
    empty ??= await t.inPage(
      'const out = []; for (let y = 0; y < a; y++) { const l = term.buffer.active.getLine(y); const row = []; for (let x = 0; x < term.cols; x++) row.push(l.getCell(x).getChars().trim() === "" && l.getCell(x).getWidth() === 1); out.push(row); } return out;',
      AGENT_ROWS.length,
    );
    assert.deepEqual(t.app.errors, []);
    await t.app.close();
  }
  // A cell differs when one renderer inked it and the other left it blank, or its ink's centre
  // moved by over a pixel and a half per zoom step (a run drawn at the font's advances drifts by
  // whole pixels). A neighbour's edge, a column of antialiased pixels, is not ink of the cell's
  // own; between that and blank lies a faint glyph, which the page rasterises a little darker
  // or lighter from one run to the next at zoom 2 (a thin fallback symbol at 16 against 21-26).
  // Where the DOM renderer draws a glyph wider than its cell over an empty neighbour, the canvas
  // keeps it on its own cell: an empty cell shows no glyph's ink there.
  const off = [];
  drawn.dom.forEach((line, row) =>
    line.forEach((d, col) => {
      const c = drawn.canvas[row][col];
      const inked = (x) => x.ink > 4 * zoom * zoom;
      const blank = (x) => x.ink <= zoom * zoom;
      if (empty[row][col]) {
        // (Both alike: what covers the terminal there, past the screen's edge at zoom 2.)
        if (inked(c) && c.ink !== d.ink)
          off.push(
            `zoom ${zoom} row ${row} col ${col}: an empty cell inked on the canvas (${c.ink.toFixed(1)})`,
          );
        return;
      }
      if (
        (inked(d) && blank(c)) ||
        (blank(d) && inked(c)) ||
        (inked(d) && inked(c) && Math.abs(d.centre - c.centre) > 1.5 * zoom)
      ) {
        off.push(
          `zoom ${zoom} row ${row} col ${col}: dom ${d.ink.toFixed(1)}@${d.centre.toFixed(1)} canvas ${c.ink.toFixed(1)}@${c.centre.toFixed(1)}`,
        );
      }
    }),
  );
  assert.deepEqual(off, []);
}

test('ligature pairs are drawn as the characters typed, with or without the context switching them off', async () => {
  for (const noSwitch of [false, true]) await ligaturePairs(noSwitch);
});

async function ligaturePairs(noSwitch) {
  const t = await openTerminal('canvas', { noSwitch });
  assert.equal(
    await t.page.evaluate(() => 'textRendering' in CanvasRenderingContext2D.prototype),
    !noSwitch,
  );
  // Each pair at column 0, then its characters alone at columns 5 and 11: cells five apart
  // start at the same fraction of a pixel (5 x 7.8 px), so their pixels must match.
  const pairs = ['!=', '->', '=>', '==', '<=', '>=', '::', '|-', '//', '--', 'A`'];
  await show(t, pairs.map((p) => `${p}   ${p[0]}     ${p[1]}`).join('\r\n') + '\r\nend', 'end');
  const cells = await screenInk(t, pairs.length);
  const bad = [];
  pairs.forEach((p, row) => {
    const [a, b, lone1, lone2] = [cells[row][0], cells[row][1], cells[row][5], cells[row][11]];
    for (const [pair, lone, ch] of [
      [a, lone1, p[0]],
      [b, lone2, p[1]],
    ]) {
      if (
        Math.abs(pair.ink - lone.ink) > 0.1 * lone.ink + 0.5 ||
        Math.abs(pair.centre - lone.centre) > 0.3
      ) {
        bad.push(
          `${noSwitch ? 'no switch' : 'switch'} ${p}: ${ch} ${pair.ink.toFixed(1)}@${pair.centre.toFixed(2)} alone ${lone.ink.toFixed(1)}@${lone.centre.toFixed(2)}`,
        );
      }
    }
  });
  assert.deepEqual(bad, []);
}

// In the page: the canvas's pixels as drawn, against a full redraw of every row from scratch;
// returns the rows that differ.
function partialAgainstFull(sel) {
  const term = document.querySelector(sel).__qvTerm;
  const renderer = term._core._renderService._renderer.value;
  const canvas = renderer.canvas;
  const ctx = canvas.getContext('2d');
  const before = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  renderer.clearTextureAtlas();
  renderer.draw(0, term.rows - 1);
  const after = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  const rows = new Set();
  for (let i = 0; i < before.length; i += 4) {
    if (
      before[i] !== after[i] ||
      before[i + 1] !== after[i + 1] ||
      before[i + 2] !== after[i + 2]
    ) {
      rows.add(Math.floor(Math.floor(i / 4 / canvas.width) / (canvas.height / term.rows)));
    }
  }
  return [...rows];
}

test('what a partial redraw leaves is what a full redraw draws', async () => {
  // Each case: output drawn, then a change to part of its row, and the row it is on.
  const cases = [
    ['a ligature cut by a change', '|-', '--|'],
    ['a glyph reaching two cells past its own replaced', 'x⟹  y', '\x1b[4Da'],
    ['a glyph reaching over its changed neighbours', '⟹  y', '\x1b[3Dab'],
    ['a fallback symbol then text', 'ℹ⏺ℹ abc', '\x1b[3Dxyz'],
    ['a dotted underline, one cell of it', '\x1b[4:4mdotted under\x1b[0m', '\x1b[7DX'],
    ['a curly underline grown', '\x1b[4:3mcurly\x1b[0m', '\x1b[4:3m more\x1b[0m'],
    ['bold then plain', '\x1b[1mbold ⏸ W\x1b[0m', '\x1b[2Dw'],
    ['a wide character replaced', '日本語|', '\x1b[5Dab'],
  ];
  const t = await openTerminal('canvas');
  const bad = [];
  for (const [what, first, then] of cases) {
    await show(t, `\x1b[2J\x1b[H${first}`, '');
    await show(t, `${then}\x1b[3;1H`, '');
    const rows = await t.page.evaluate(partialAgainstFull, host(t.id));
    if (rows.length) bad.push(`${what}: rows ${rows}`);
  }
  assert.deepEqual(bad, []);
  assert.deepEqual(t.app.errors, []);
});

// In the page: the canvas pixel at the centre of cell (col, row), as [r, g, b], and the theme's
// selection colour.
function cellCentre([sel, col, row]) {
  const term = document.querySelector(sel).__qvTerm;
  const canvas = term._core._renderService._renderer.value.canvas;
  const cell = term._core._renderService.dimensions.css.cell;
  const scale = canvas.width / canvas.getBoundingClientRect().width;
  const zoom = canvas.getBoundingClientRect().width / canvas.offsetWidth;
  const x = Math.floor((col + 0.5) * cell.width * scale * zoom);
  const y = Math.floor((row + 0.5) * cell.height * scale * zoom);
  const d = canvas.getContext('2d').getImageData(x, y, 1, 1).data;
  const colors = term._core._themeService.colors;
  const c = term._core._coreBrowserService.isFocused
    ? colors.selectionBackgroundOpaque
    : colors.selectionInactiveBackgroundOpaque;
  return {
    pixel: [d[0], d[1], d[2]],
    selection: [(c.rgba >>> 24) & 255, (c.rgba >>> 16) & 255, (c.rgba >>> 8) & 255],
  };
}

test('the selection stays drawn through font size and family changes', async () => {
  const t = await openTerminal('canvas');
  await show(t, 'sel   ected\r\nnext', 'next');
  await t.inPage('term.select(0, 0, 11)');
  const changes = [
    {},
    { fontSize: 16 },
    { fontFamily: '"DejaVu Sans Mono", monospace' },
    { fontSize: 13 },
  ];
  const lost = [];
  for (const change of changes) {
    await t.inPage('Object.assign(term.options, a)', change);
    await show(t, '', 'next');
    assert.equal(await t.inPage('return term.getSelection()'), 'sel   ected');
    const { pixel, selection } = await t.page.evaluate(cellCentre, [host(t.id), 4, 0]);
    if (!pixel.every((v, i) => Math.abs(v - selection[i]) <= 3))
      lost.push(`after ${JSON.stringify(change)}: ${pixel} is not ${selection}`);
  }
  assert.deepEqual(lost, []);
});

// In the page: for each underlined stretch [row, from, to) of cells, the pixel rows of the
// canvas that are underline (inked across at least 80 % of it), each as its lightest and darkest
// pixel's distance from the background.
function underlineRows([sel, stretches]) {
  const term = document.querySelector(sel).__qvTerm;
  const canvas = term._core._renderService._renderer.value.canvas;
  const ctx = canvas.getContext('2d');
  const cw = canvas.width / term.cols;
  const ch = canvas.height / term.rows;
  return stretches.map(([row, from, to]) => {
    const x0 = Math.round(from * cw) + 1;
    const x1 = Math.round(to * cw) - 1;
    const y0 = Math.round(row * ch);
    const data = ctx.getImageData(x0, y0, x1 - x0, Math.round(ch)).data;
    const bg = [data[0], data[1], data[2]];
    const found = [];
    for (let y = 0; y < Math.round(ch); y++) {
      const ink = [];
      for (let x = 0; x < x1 - x0; x++) {
        const i = (y * (x1 - x0) + x) * 4;
        ink.push(
          (Math.abs(data[i] - bg[0]) +
            Math.abs(data[i + 1] - bg[1]) +
            Math.abs(data[i + 2] - bg[2])) /
            765,
        );
      }
      if (ink.filter((v) => v > 0.2).length >= 0.8 * ink.length)
        found.push({ y, lightest: Math.min(...ink), darkest: Math.max(...ink) });
    }
    return found;
  });
}

test('underlines are continuous across cells, runs and words', async () => {
  const t = await openTerminal('canvas');
  // [row, from, to, underline lines]: per-cell symbols, words with spaces, a double line.
  const stretches = [
    [0, 0, 12, 1],
    [1, 0, 13, 1],
    [2, 0, 13, 2],
    [3, 0, 10, 1],
  ];
  await show(
    t,
    '\x1b[4m✓✓✓✓ℹℹℹℹ⏺⏺⏺⏺\x1b[0m\r\n\x1b[4mone two three\x1b[0m\r\n\x1b[4:2mone two three\x1b[0m\r\n\x1b[4m\x1b[1mbold\x1b[22m plain\x1b[0m\r\nend',
    'end',
  );
  const found = await t.page.evaluate(underlineRows, [host(t.id), stretches]);
  stretches.forEach(([row, , , lines], i) => {
    assert.equal(
      found[i].length >= lines,
      true,
      `row ${row}: ${lines} underline(s) in ${JSON.stringify(found[i])}`,
    );
    for (const f of found[i])
      assert.ok(
        f.lightest >= 0.9 * f.darkest,
        `row ${row}, pixel row ${f.y}: lighter pixels in the line (${f.lightest} of ${f.darkest})`,
      );
  });
});

test('rows drawn before a font face loaded are drawn again with it', async () => {
  // The page has loaded the latin face only: bold, Greek and Cyrillic come from faces that load
  // when first drawn.
  const t = await openTerminal('canvas');
  await show(
    t,
    '\x1b[1mbold first line\x1b[0m\r\nαβγ δέλτα\r\n\x1b[1mПривет мир\x1b[0m\r\nend',
    'end',
  );
  await t.page.waitForFunction(() => document.fonts.status === 'loaded', null, {
    timeout: 20000,
  });
  await show(t, '', 'end');
  assert.deepEqual(await t.page.evaluate(partialAgainstFull, host(t.id)), []);
});

// Waits (generously) until the canvas's bitmap has as many pixels as it covers on the screen,
// across and down, once the zoom has settled; fails with the share it has.
async function surfaceSettled(t, what) {
  const density = () =>
    t.page.evaluate((sel) => {
      const canvas =
        document.querySelector(sel).__qvTerm._core._renderService._renderer.value.canvas;
      const r = canvas.getBoundingClientRect();
      return [
        canvas.width / (r.width * devicePixelRatio),
        canvas.height / (r.height * devicePixelRatio),
      ];
    }, host(t.id));
  const near = ([x, y]) => Math.abs(x - 1) < 0.02 && Math.abs(y - 1) < 0.02;
  const deadline = Date.now() + 10000;
  let d = await density();
  while (!near(d) && Date.now() < deadline) {
    await t.page.waitForTimeout(100);
    d = await density();
  }
  assert.ok(near(d), `${what}: the surface has ${d} of the screen pixels it covers`);
}

test('the drawing surface follows zoom and pixel ratio once the zoom settles; the grid stays', async () => {
  // [camera zoom, device pixel ratio]
  const cases = [
    [0.5, 1],
    [1, 1],
    [2, 1],
    [1, 2],
    [2, 2],
  ];
  let grid = null;
  for (const [zoom, dpr] of cases) {
    const t = await openTerminal('canvas', {
      camera: { x: 0, y: 0, zoom },
      contextOptions: { deviceScaleFactor: dpr },
    });
    await show(t, 'sharp text', 'sharp');
    await surfaceSettled(t, `zoom ${zoom}, ratio ${dpr}`);
    const size = await t.inPage('return [term.cols, term.rows]');
    grid ??= size;
    assert.deepEqual(size, grid, `the grid at zoom ${zoom}, ratio ${dpr}`);
    if (zoom === 1 && dpr === 1) {
      await t.page.getByRole('button', { name: 'Zoom in' }).click();
      await surfaceSettled(t, 'zoomed in from the controls');
      assert.deepEqual(await t.inPage('return [term.cols, term.rows]'), grid);
      assert.deepEqual(
        await t.page.evaluate(partialAgainstFull, host(t.id)),
        [],
        'drawn alike after the zoom',
      );
    }
    assert.deepEqual(t.app.errors, []);
    await t.app.close();
  }
});

test('emoji and CJK take two columns in the buffer and two cells on the canvas', async () => {
  // Each row: two wide characters, then column 5 (where agents put what follows them).
  const rows = ['😀😀', '✅✅', '🚀🚀', '日本'];
  const t = await openTerminal('canvas');
  await show(t, rows.map((r) => `${r}\x1b[5Gx|`).join('\r\n') + '\r\nend', 'end');
  const cells = await t.inPage(
    'return a.map((_, y) => { const line = term.buffer.active.getLine(y); return [line.translateToString(true), line.getCell(0).getWidth(), line.getCell(4).getChars()]; })',
    rows,
  );
  assert.deepEqual(
    cells,
    rows.map((r) => [`${r}x|`, 2, 'x']),
  );
  // On the canvas the second character starts in cell 2 and the x is in cell 4.
  const ink = await screenInk(t, rows.length);
  const bare = rows.flatMap((r, y) =>
    [2, 4].filter((x) => !(ink[y][x].ink > 4)).map((x) => `${r}: cell ${x} blank`),
  );
  assert.deepEqual(bare, []);
});

// In the page: for each row of underlined blanks, each pixel row of its cell band as its share
// of inked pixels across the stretch, and how many inked stretches it has; from a PNG of the
// screen taken at `px` device pixels per CSS pixel.
async function underlineProfile([png, sel, px, rows, from, to]) {
  const term = document.querySelector(sel).__qvTerm;
  const cell = term._core._renderService.dimensions.css.cell;
  const bitmap = await createImageBitmap(
    await (await fetch(`data:image/png;base64,${png}`)).blob(),
  );
  const c = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = c.getContext('2d');
  ctx.drawImage(bitmap, 0, 0);
  const d = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
  const ch = cell.height * px;
  const x0 = Math.round(from * cell.width * px);
  const x1 = Math.round(to * cell.width * px);
  return Array.from({ length: rows }, (_, row) => {
    const top = Math.round(row * ch);
    const band = [];
    for (let y = top; y < Math.round((row + 1) * ch); y++) {
      let inked = 0;
      let stretches = 0;
      let was = false;
      for (let x = x0; x < x1; x++) {
        const i = (y * bitmap.width + x) * 4;
        const on =
          (Math.abs(d[i] - d[0]) + Math.abs(d[i + 1] - d[1]) + Math.abs(d[i + 2] - d[2])) / 765 >
          0.25;
        if (on) inked++;
        if (on && !was) stretches++;
        was = on;
      }
      band.push({ share: inked / (x1 - x0), stretches });
    }
    // The next row's first pixel rows: a line there has left its own cell.
    return { band, below: Math.round((row + 1) * ch) - top };
  });
}

// The ink's centre in the lower two thirds of a band (pixel rows from its cell's top: the top
// rows may hold the edge of the row above, resampled), how far down it reaches, and how many
// stretches its busiest pixel row has.
function lineOf(whole) {
  const band = whole.map((r, y) => (y < whole.length / 3 ? { share: 0, stretches: 0 } : r));
  let sum = 0;
  let moment = 0;
  let last = -1;
  let stretches = 0;
  band.forEach(({ share, stretches: n }, y) => {
    sum += share;
    moment += share * y;
    if (share > 0.05) last = y;
    if (share > 0.05) stretches = Math.max(stretches, n);
  });
  return {
    centre: sum > 0 ? moment / sum : NaN,
    last,
    stretches,
    full: band.filter((r) => r.share > 0.95).length,
  };
}

test('underlines of every style sit where the DOM renderer draws them, within their cell', async () => {
  // SGR 4:1..4:5 on blanks, one style a row: single, double, curly, dotted, dashed.
  const styles = ['single', 'double', 'curly', 'dotted', 'dashed'];
  const text =
    styles.map((_, k) => `\x1b[4:${k + 1}m${' '.repeat(30)}\x1b[0m`).join('\r\n') + '\r\nend';
  const off = [];
  // [camera zoom, device pixel ratio]
  for (const [zoom, dpr] of [
    [1, 1],
    [1, 2],
    [1.5, 1],
  ]) {
    const lines = {};
    for (const renderer of ['dom', 'canvas']) {
      const t = await openTerminal(renderer, {
        camera: { x: 0, y: 0, zoom },
        contextOptions: { deviceScaleFactor: dpr },
      });
      await show(t, text, 'end');
      if (renderer === 'canvas') await surfaceSettled(t, `zoom ${zoom}, ratio ${dpr}`);
      await settled(t);
      const png = (
        await t.page.locator(`${host(t.id)} .xterm-screen`).screenshot({ scale: 'device' })
      ).toString('base64');
      lines[renderer] = await t.page.evaluate(underlineProfile, [
        png,
        host(t.id),
        zoom * dpr,
        styles.length,
        1,
        29,
      ]);
      await t.app.close();
    }
    const px = zoom * dpr;
    styles.forEach((style, k) => {
      const what = `zoom ${zoom}, ratio ${dpr}, ${style}`;
      const dom = lineOf(lines.dom[k].band);
      const canvas = lineOf(lines.canvas[k].band);
      const height = lines.canvas[k].below;
      // Within a pixel of the page (half of one for straight lines) of the reference's centre.
      const near = style === 'curly' ? px : Math.max(0.5, px / 3);
      if (!(Math.abs(dom.centre - canvas.centre) <= near))
        off.push(`${what}: centre ${canvas.centre.toFixed(2)}, the DOM's ${dom.centre.toFixed(2)}`);
      if (!(canvas.last < height))
        off.push(`${what}: reaches pixel row ${canvas.last} of a ${height}-pixel cell`);
      // Dots and dashes as many as the reference's (their period), within one, where both land
      // on whole pixels (between them the page's resampling splits and joins pieces).
      if (
        (style === 'dotted' || style === 'dashed') &&
        Number.isInteger(px) &&
        Math.abs(dom.stretches - canvas.stretches) > 1
      )
        off.push(`${what}: ${canvas.stretches} pieces, the DOM's ${dom.stretches}`);
      // A wave: no pixel row of it inked across the whole stretch (a square wave's is).
      if (style === 'curly' && canvas.full > 0)
        off.push(`${what}: ${canvas.full} pixel rows inked end to end`);
    });
  }
  assert.deepEqual(off, []);
});

test('a character drawn on its own is its whole cluster, on its cells and not over the next', async () => {
  // Each row: a base drawn alone, the same with its marks, then blanks. Glyphs wider than their
  // cells (an arrow, an emoji a table counts narrower than its font draws it) stay on them.
  const rows = [
    ['⟹', '⟹\u20d7'],
    ['🫠', '🫠\ufe0f'],
    ['e', 'e\u0301\u0323'],
    ['日', '日\u0301'],
    ['👍', '👍🏽'],
  ];
  const t = await openTerminal('canvas');
  await show(t, rows.map(([a, b]) => `${a}\x1b[11G${b}`).join('\r\n') + '\r\nend', 'end');
  const widths = await t.inPage(
    'return a.map((_, y) => { const l = term.buffer.active.getLine(y); return [l.getCell(0).getWidth(), l.getCell(10).getWidth(), l.getCell(10).getChars()]; })',
    rows,
  );
  const ink = await screenInk(t, rows.length);
  const faults = [];
  rows.forEach(([base, cluster], y) => {
    const [w, cw, chars] = widths[y];
    if (chars !== cluster.slice(0, chars.length)) faults.push(`${cluster}: cell 10 holds ${chars}`);
    if (!(ink[y][0].ink > 4)) faults.push(`${base}: not drawn`);
    for (let x = w; x < 10; x++) if (ink[y][x].ink > 0) faults.push(`${base}: ink in cell ${x}`);
    for (let x = 10 + cw; x < 16; x++)
      if (ink[y][x].ink > 0 && chars === cluster) faults.push(`${cluster}: ink in cell ${x}`);
  });
  // A cluster of a base and marks is one glyph: more ink than its base alone.
  for (const y of [0, 2]) {
    const sum = (from) => ink[y].slice(from, from + widths[y][0]).reduce((n, c) => n + c.ink, 0);
    if (!(sum(10) > sum(0) * 1.05))
      faults.push(`${rows[y][1]}: drawn without its marks (${sum(10)} against ${sum(0)})`);
  }
  assert.deepEqual(faults, []);
});

// A width provider that joins emoji clusters into one cell two columns wide: skin tones, ZWJ
// sequences and flags (the emulator joins what a provider says to, and the renderer draws it).
function registerClusterWidths(term) {
  const [ZWJ, EMOJI, FLAG_START, FLAG] = [1, 2, 3, 4];
  const value = (state, width, join) => (state << 3) | (width << 1) | (join ? 1 : 0);
  term.unicode.register({
    version: 'clusters',
    wcwidth: (cp) => (cp >= 0x1f000 ? 2 : 1),
    charProperties(cp, preceding) {
      const kind = preceding >> 3;
      const flag = cp >= 0x1f1e6 && cp <= 0x1f1ff;
      if (cp === 0x200d) return value(ZWJ, 2, kind === EMOJI);
      if (cp >= 0x1f3fb && cp <= 0x1f3ff) return value(EMOJI, 2, kind === EMOJI);
      if (flag) return kind === FLAG_START ? value(FLAG, 2, true) : value(FLAG_START, 2, false);
      if (cp >= 0x1f000) return value(EMOJI, 2, kind === ZWJ);
      return value(0, 1, false);
    },
  });
  term.unicode.activeVersion = 'clusters';
}

// In the page: for cells [col, row, width] of the canvas renderer's bitmap, the ink's share of
// the pixels, its mean colour, and a coarse map of it.
function bitmapCells([sel, cells]) {
  const host = document.querySelector(sel);
  const term = host.__qvTerm;
  const cell = term._core._renderService.dimensions.device.cell;
  const ctx = host.querySelector('canvas.qv-terminal-canvas').getContext('2d');
  const bg = ctx.getImageData(ctx.canvas.width - 2, ctx.canvas.height - 2, 1, 1).data;
  return cells.map(([col, row, w]) => {
    const cw = Math.round(w * cell.width);
    const ch = Math.round(cell.height);
    const d = ctx.getImageData(
      Math.round(col * cell.width),
      Math.round(row * cell.height),
      cw,
      ch,
    ).data;
    let ink = 0;
    const sum = [0, 0, 0];
    const map = new Array(16).fill(0);
    for (let i = 0; i < d.length; i += 4) {
      if (Math.abs(d[i] - bg[0]) + Math.abs(d[i + 1] - bg[1]) + Math.abs(d[i + 2] - bg[2]) < 96)
        continue;
      ink++;
      for (let k = 0; k < 3; k++) sum[k] += d[i + k];
      const p = i / 4;
      map[Math.floor((((p / cw) | 0) * 4) / ch) * 4 + Math.floor(((p % cw) * 4) / cw)] = 1;
    }
    return { ink: ink / (cw * ch), colour: sum.map((v) => (ink ? v / ink : 0)), map: map.join('') };
  });
}

test('an emoji cluster joined into one cell is drawn as one glyph across its two columns', async () => {
  // Each row: the cluster's first piece alone, the cluster at column 10, then blanks.
  const rows = [
    ['👍', '👍🏽'],
    ['🇩', '🇩🇪'],
    ['👨', '👨\u200d👩\u200d👧'],
  ];
  const t = await openTerminal('canvas');
  await t.inPage(`(${registerClusterWidths})(term)`);
  await show(t, rows.map(([a, b]) => `${a}\x1b[11G${b}`).join('\r\n') + '\r\nend', 'end');
  const held = await t.inPage(
    'return a.map((_, y) => { const l = term.buffer.active.getLine(y); return [l.getCell(10).getChars(), l.getCell(10).getWidth(), l.getCell(12).getChars()]; })',
    rows,
  );
  assert.deepEqual(
    held,
    rows.map(([, cluster]) => [cluster, 2, '']),
  );
  const cells = rows.flatMap((_, y) => [
    [0, y, 2],
    [10, y, 2],
    [12, y, 4],
  ]);
  const px = await t.page.evaluate(bitmapCells, [host(t.id), cells]);
  const faults = [];
  rows.forEach(([piece, cluster], y) => {
    const [alone, whole, after] = px.slice(y * 3, y * 3 + 3);
    if (!(whole.ink > 0.1)) faults.push(`${cluster}: not drawn`);
    if (after.ink > 0) faults.push(`${cluster}: ink past its two columns`);
    const apart = Math.max(...alone.colour.map((v, k) => Math.abs(v - whole.colour[k])));
    if (alone.map === whole.map && apart < 12) faults.push(`${cluster}: drawn as ${piece} alone`);
  });
  assert.deepEqual(faults, []);
});
