// The pointer lands on the cell under it at every zoom of the canvas and device pixel ratio:
// the words a double- and a triple-click select, a drag's selection, the link under the
// pointer, and the cells mouse reports name to a program that asks for them; a drag held past
// the edge scrolls on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWorkspace, terminalAt, waitForDrawn, waitForScreen } from './support/workspace.js';

const LISTING = 'alpha beta gamma\r\ndelta epsilon zeta\r\neta theta iota\r\n';

// In the page: the on-screen point at (fx, fy) of a cell's width and height into cell (col, row)
// of a terminal node, and the zoom the terminal is shown at.
function cellPoint([id, col, row, fx, fy]) {
  const term = document.querySelector(
    `.qv-node-slot[data-node-id="${id}"] [data-terminal-area] .host`,
  ).__qvTerm;
  const screen = term._core.screenElement;
  const rect = screen.getBoundingClientRect();
  const scale = rect.width / screen.offsetWidth;
  const cell = term._core._renderService.dimensions.css.cell;
  return {
    x: rect.left + (col + fx) * cell.width * scale,
    y: rect.top + (row + fy) * cell.height * scale,
    scale,
  };
}

const selection = (page, id) =>
  page.evaluate(
    (i) =>
      document.querySelector(`.qv-node-slot[data-node-id="${i}"] .host`).__qvTerm.getSelection(),
    id,
  );

const writes = async (app, id) =>
  (await app.calls('pty_write')).filter((c) => c.args.terminalId === id).map((c) => c.args.data);

const CASES = [
  // zoom, device pixel ratio, pan
  [0.3, 1, { x: 300, y: 30 }], // clear of the sidebar on the left,
  [0.69, 1, { x: 120, y: 40 }],
  [1, 1, { x: 0, y: 0 }],
  [1.5, 2, { x: -200, y: -60 }],
  [2.5, 1, { x: -560, y: -160 }],
];

for (const [zoom, dpr, pan] of CASES) {
  test(`at zoom ${zoom}, device pixel ratio ${dpr}: selections, links and mouse reports name the cell under the pointer`, async () => {
    const app = await openWorkspace({
      nodes: [terminalAt('Terminal 1')],
      camera: { ...pan, zoom },
      contextOptions: { deviceScaleFactor: dpr },
    });
    const { page } = app;
    await app.waitCall('pty_spawn');
    const id = await app.nodeId('Terminal 1');
    await app.emit('pty:output', {
      terminalId: id,
      data: LISTING + 'see \x1b]8;;https://example.org/doc\x07the doc\x1b]8;;\x07 here',
    });
    await waitForScreen(page, id, 'the doc here');
    await waitForDrawn(page, id);
    const at = (col, row, fx = 0.5, fy = 0.5) => page.evaluate(cellPoint, [id, col, row, fx, fy]);
    assert.ok(Math.abs((await at(0, 0)).scale - zoom) < 0.01, 'the terminal is shown at the zoom');

    const eps = await at(9, 1); // the "s" of epsilon
    await page.mouse.dblclick(eps.x, eps.y);
    assert.equal(await selection(page, id), 'epsilon', 'a double-click selects the word under it');
    const iota = await at(12, 2);
    await page.mouse.click(iota.x, iota.y, { clickCount: 3 });
    assert.equal(
      (await selection(page, id)).trimEnd(),
      'eta theta iota',
      'a triple-click selects its row',
    );

    // A drag from the left of "beta"'s b to the right of its a.
    const from = await at(6, 0, 0.2);
    const to = await at(9, 0, 0.8);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move((from.x + to.x) / 2, to.y, { steps: 3 });
    await page.mouse.move(to.x, to.y, { steps: 3 });
    await page.mouse.up();
    assert.equal(await selection(page, id), 'beta', 'a drag selects the cells it passed');

    // The link: hovered and followed where it is drawn, not a cell beside it.
    await page.evaluate((i) => {
      const term = document.querySelector(`.qv-node-slot[data-node-id="${i}"] .host`).__qvTerm;
      window.__links = [];
      term.options.linkHandler = {
        hover: (_e, uri) => window.__links.push('hover ' + uri),
        activate: (_e, uri) => window.__links.push('open ' + uri),
      };
    }, id);
    const before = await at(2, 3);
    await page.mouse.move(before.x, before.y);
    const link = await at(6, 3);
    await page.mouse.move(link.x, link.y, { steps: 2 });
    await page.waitForFunction(() => window.__links.length > 0);
    await page.mouse.click(link.x, link.y);
    await page.waitForFunction(() => window.__links.some((l) => l.startsWith('open')));
    assert.deepEqual(await page.evaluate(() => window.__links), [
      'hover https://example.org/doc',
      'open https://example.org/doc',
    ]);

    // A program that asks for SGR mouse reports hears the cell: column 14, row 2 (1-based) is
    // the "z" of zeta. The wheel reports there too.
    await app.emit('pty:output', { terminalId: id, data: '\x1b[?1000h\x1b[?1006h' });
    await waitForDrawn(page, id);
    const before2 = (await writes(app, id)).length;
    const zeta = await at(14, 1, 0.5, 0.5);
    await page.mouse.click(zeta.x, zeta.y);
    await page.mouse.wheel(0, -120);
    await page.waitForFunction(
      ([i, n]) =>
        window.__fake.calls.filter((c) => c.cmd === 'pty_write' && c.args.terminalId === i)
          .length >= n,
      [id, before2 + 3],
    );
    const reports = (await writes(app, id)).slice(before2).join('');
    assert.ok(
      reports.startsWith('\x1b[<0;15;2M\x1b[<0;15;2m\x1b[<64;15;2M'),
      JSON.stringify(reports),
    );

    // A drag held just below the terminal scrolls the selection on, as at 100 %.
    const lines = Array.from({ length: 120 }, (_, i) => `line ${i}`).join('\r\n');
    await app.emit('pty:output', { terminalId: id, data: `\x1b[?1000l\x1b[?1006l${lines}` });
    await waitForScreen(page, id, 'line 119');
    await page.evaluate(
      (i) =>
        document.querySelector(`.qv-node-slot[data-node-id="${i}"] .host`).__qvTerm.scrollToTop(),
      id,
    );
    const start = await at(8, 1); // clear of the sidebar
    const below = await page.evaluate((i) => {
      const r = document
        .querySelector(`.qv-node-slot[data-node-id="${i}"] .host`)
        .__qvTerm._core.screenElement.getBoundingClientRect();
      return { y: r.bottom + 3, seen: r.bottom + 3 < window.innerHeight };
    }, id);
    if (below.seen) {
      await page.mouse.move(start.x, start.y);
      await page.mouse.down();
      await page.mouse.move(start.x, below.y, { steps: 4 });
      await page.waitForFunction(
        (i) =>
          document.querySelector(`.qv-node-slot[data-node-id="${i}"] .host`).__qvTerm.buffer.active
            .viewportY > 0,
        id,
      );
      await page.mouse.up();
    }
    assert.deepEqual(app.errors, []);
  });
}
