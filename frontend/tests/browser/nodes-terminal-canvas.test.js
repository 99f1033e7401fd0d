// The canvas renderer, drawn for real in Chromium: what a cell shows is read back from the
// canvas's pixels and compared with the colours the emulator's theme gives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWorkspace, terminalAt, waitForDrawn, waitForScreen } from './support/workspace.js';

// In the page: the pixel at the centre of cell (col, row) and the share of the cell's pixels
// that differ from `bg`, with the theme's colours as [r, g, b].
function cellPixels([id, col, row]) {
  const host = document.querySelector(
    `.qv-node-slot[data-node-id="${id}"] [data-terminal-area] .host`,
  );
  const term = host.__qvTerm;
  const canvas = host.querySelector('canvas.qv-terminal-canvas');
  const cell = term._core._renderService.dimensions.device.cell;
  const ctx = canvas.getContext('2d');
  const x0 = Math.round(col * cell.width);
  const y0 = Math.round(row * cell.height);
  const w = Math.max(1, Math.floor(cell.width) - 1);
  const h = Math.max(1, Math.floor(cell.height) - 1);
  const data = ctx.getImageData(x0, y0, w, h).data;
  const at = (i) => [data[i], data[i + 1], data[i + 2]];
  const centre = at((Math.floor(h / 2) * w + Math.floor(w / 2)) * 4);
  // The cell's dominant colour is its background; text is whatever differs from it.
  const counts = new Map();
  for (let i = 0; i < data.length; i += 4) {
    const k = at(i).join(',');
    counts.set(k, (counts.get(k) ?? 0) + 1);
  }
  const [bgKey, bgCount] = [...counts].sort((a, b) => b[1] - a[1])[0];
  const colors = term._core._themeService.colors;
  const rgb = (c) => [(c.rgba >>> 24) & 255, (c.rgba >>> 16) & 255, (c.rgba >>> 8) & 255];
  return {
    centre,
    bg: bgKey.split(',').map(Number),
    inked: 1 - bgCount / (data.length / 4),
    theme: {
      background: rgb(colors.background),
      foreground: rgb(colors.foreground),
      red: rgb(colors.ansi[1]),
      blue: rgb(colors.ansi[4]),
      cursor: rgb(colors.cursor),
      selection: rgb(
        term._core._coreBrowserService.isFocused
          ? colors.selectionBackgroundOpaque
          : colors.selectionInactiveBackgroundOpaque,
      ),
    },
    renderer: host.dataset.renderer,
  };
}

// A workspace with one terminal node, and the pixels of its cells.
async function oneTerminal() {
  const app = await openWorkspace({ nodes: [terminalAt('Terminal 1')] });
  await app.waitCall('pty_spawn');
  const id = await app.nodeId('Terminal 1');
  return {
    app,
    page: app.page,
    id,
    cell: (col, row) => app.page.evaluate(cellPixels, [id, col, row]),
  };
}

const near = (a, b, what) =>
  assert.ok(
    a.every((v, i) => Math.abs(v - b[i]) <= 3),
    `${what}: ${a} is not ${b}`,
  );

test('the canvas renderer draws backgrounds, inverse, text, selection and the last state of a burst', async () => {
  const { app, page, id, cell } = await oneTerminal();
  // Row 0: two red cells, one inverse blank, a blue W; row 1: plain text; the cursor after it.
  await app.emit('pty:output', {
    terminalId: id,
    data: '\x1b[41m  \x1b[0m\x1b[7m \x1b[0m\x1b[34mW\x1b[0m\r\nhello',
  });
  await waitForScreen(page, id, 'hello');
  await waitForDrawn(page, id);
  const red = await cell(0, 0);
  assert.equal(red.renderer, 'canvas');
  near(red.centre, red.theme.red, 'a red background');
  near((await cell(1, 0)).centre, red.theme.red, 'its second cell');
  near((await cell(2, 0)).bg, red.theme.foreground, 'an inverse blank');
  const w = await cell(3, 0);
  near(w.bg, w.theme.background, 'the W cell background');
  assert.ok(w.inked > 0.05, `the W is drawn (${w.inked})`);
  const blank = await cell(20, 1);
  near(blank.centre, blank.theme.background, 'a blank cell');
  assert.equal(blank.inked, 0);
  // The cursor shows once the terminal has had the keys; it stands after "hello".
  await page.locator(`[data-node-id="${id}"] [data-terminal-area]`).click();
  await waitForDrawn(page, id);
  near((await cell(5, 1)).bg, red.theme.cursor, 'the block cursor');

  // A selection colours its cells' background.
  await page.evaluate(
    (i) =>
      document.querySelector(`.qv-node-slot[data-node-id="${i}"] .host`).__qvTerm.select(0, 1, 5),
    id,
  );
  await waitForDrawn(page, id);
  const selected = await cell(1, 1);
  near(selected.bg, selected.theme.selection, 'a selected cell');
  assert.ok(selected.inked > 0.05, 'selected text is still drawn');

  // A burst of frames (drawn at most every few tens of milliseconds) ends drawn as it stands.
  await page.evaluate(
    (i) =>
      document.querySelector(`.qv-node-slot[data-node-id="${i}"] .host`).__qvTerm.clearSelection(),
    id,
  );
  for (let k = 0; k < 20; k++)
    await app.emit('pty:output', { terminalId: id, data: `\r\x1b[2K\x1b[41mframe ${k}` });
  await app.emit('pty:output', { terminalId: id, data: '\x1b[0m\r\x1b[2K' });
  await waitForScreen(page, id, 'frame 19', false);
  await waitForDrawn(page, id);
  for (const col of [3, 7]) {
    // the cursor stands at 0
    const c = await cell(col, 1);
    near(c.centre, c.theme.background, `cell ${col} after the burst`);
  }
  assert.deepEqual(app.errors, []);
});

test('a changed row is drawn again where it changed; the rest and the cell the cursor left stay right', async () => {
  const { app, page, id, cell } = await oneTerminal();
  // Row 0: red cells at 0-1, "count 1" from column 10, a blue W at column 40.
  await app.emit('pty:output', {
    terminalId: id,
    data: '\x1b[41m  \x1b[0m\x1b[1;11Hcount 1\x1b[1;41H\x1b[34mW\x1b[0m\x1b[2;1H',
  });
  await waitForScreen(page, id, 'count 1');
  await waitForDrawn(page, id);
  const blank = await cell(17, 0);
  assert.equal(blank.inked, 0, 'nothing after the counter yet');
  // Only the counter's cell changes: the cells around it are drawn as they were.
  await app.emit('pty:output', { terminalId: id, data: '\x1b[1;17H2\x1b[1;18H9\x1b[2;1H' });
  await waitForScreen(page, id, 'count 29');
  await waitForDrawn(page, id);
  const t = blank.theme;
  near((await cell(0, 0)).centre, t.red, 'the red cell, far from the change');
  assert.ok((await cell(10, 0)).inked > 0.05, 'the c of count');
  assert.ok((await cell(16, 0)).inked > 0.05, 'the changed 2');
  assert.ok((await cell(17, 0)).inked > 0.05, 'the new 9');
  near((await cell(19, 0)).bg, t.background, 'the blank after it');
  const w = await cell(40, 0);
  assert.ok(w.inked > 0.05, 'the blue W, far from the change');

  // The cursor leaves a cell whose row does not change: the cell shows no cursor any more.
  await page.locator(`[data-node-id="${id}"] [data-terminal-area]`).click();
  await app.emit('pty:output', { terminalId: id, data: 'ab' });
  await waitForScreen(page, id, 'ab');
  await waitForDrawn(page, id);
  near((await cell(2, 1)).bg, t.cursor, 'the cursor after ab');
  await app.emit('pty:output', { terminalId: id, data: '\x1b[5;1H' });
  await waitForDrawn(page, id);
  near((await cell(2, 1)).bg, t.background, 'the cell the cursor left');
  near((await cell(0, 4)).bg, t.cursor, 'the cursor where it went');

  assert.deepEqual(app.errors, []);
});

test('a terminal typed into draws at once, though it drew a moment ago; otherwise a flood waits its turn', async () => {
  const { app, page, id } = await oneTerminal();
  try {
    await app.emit('pty:output', { terminalId: id, data: 'ready' });
    await waitForScreen(page, id, 'ready');
    await waitForDrawn(page, id);
    // Two changes in one moment, as a flood makes them: the second waits for the next turn;
    // after a key, each is drawn as it comes.
    const got = await page.evaluate((i) => {
      const term = document.querySelector(
        `.qv-node-slot[data-node-id="${i}"] [data-terminal-area] .host`,
      ).__qvTerm;
      const r = term._core._renderService._renderer.value;
      const twice = () => {
        r.renderRows(0, 0);
        r.renderRows(0, 0);
        return r.skipped !== null;
      };
      const flood = twice();
      term.input('k', true);
      const typed = twice();
      return { flood, typed };
    }, id);
    assert.deepEqual(got, { flood: true, typed: false });
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('the scroll bar shows under the pointer and while dragged, not as output scrolls', async () => {
  const { app, page, id } = await oneTerminal();
  try {
    const lines = Array.from({ length: 60 }, (_, i) => `line ${i}`).join('\r\n');
    await app.emit('pty:output', { terminalId: id, data: lines });
    await waitForScreen(page, id, 'line 59');
    const bar = `.qv-node-slot[data-node-id="${id}"] .xterm-scrollable-element > .scrollbar.vertical`;
    const shown = () =>
      page.evaluate((s) => getComputedStyle(document.querySelector(s)).display !== 'none', bar);
    await page.mouse.move(2, 2);
    assert.equal(await shown(), false, 'output scrolled, the pointer elsewhere');
    const area = await page.locator(`.qv-node-slot[data-node-id="${id}"] .xterm`).boundingBox();
    await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
    assert.equal(await shown(), true, 'under the pointer');
    const slider = await page.locator(`${bar} > .slider`).boundingBox();
    await page.mouse.move(slider.x + slider.width / 2, slider.y + slider.height / 2);
    await page.mouse.down();
    await page.mouse.move(2, slider.y + slider.height / 2 - 40);
    assert.equal(await shown(), true, 'dragged, the pointer gone past the node');
    await page.mouse.up();
    assert.equal(await shown(), false, 'let go');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
