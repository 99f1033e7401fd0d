// The pointer on its cell at the canvas zooms a user works at: in the real window, a double-click
// selects the word under the pointer, and a program that asks for mouse reports hears that
// word's cell, at 150 %, 100 % and 69 % (two steps out).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bufferLines, startApp, waitFor, writeWorkspace } from './webdriver.js';

const ID = 'saved-pointer';
const saved = {
  camera: { x: 0, y: 0, zoom: 1.5 },
  nodes: [{ id: ID, name: 'Pointer', x: 240, y: 40, width: 560, height: 300, kind: 'terminal' }],
  connections: [],
};
const TERM = `const term = document.querySelector('.qv-node-slot[data-node-id="${ID}"] [data-terminal-area] .host').__qvTerm;`;

// The window point at the middle of cell (col, row) of the viewport, the zoom it is shown at,
// and whether the terminal is what lies there.
const cellPoint = (s, col, row) =>
  s.exec(
    `${TERM}
     const screen = term._core.screenElement;
     const r = screen.getBoundingClientRect();
     const scale = r.width / screen.offsetWidth;
     const cell = term._core._renderService.dimensions.css.cell;
     const x = r.left + (arguments[0] + 0.5) * cell.width * scale;
     const y = r.top + (arguments[1] + 0.5) * cell.height * scale;
     return { x: Math.round(x), y: Math.round(y), scale, hit: screen.contains(document.elementFromPoint(x, y)) };`,
    [col, row],
  );

function clicks(s, { x, y }, n) {
  const click = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  return s.cmd('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', x, y, origin: 'viewport' }, ...Array.from({ length: n }, () => click).flat()] }],
  });
}

const press = (s, label) => s.exec(`document.querySelector('button[aria-label^="' + arguments[0] + '"]').click()`, [label]);

// The zooms in turn: as saved, after "Reset view", after two steps out.
const ZOOMS = [
  [1.5, async () => {}],
  [1, (s) => press(s, 'Reset view')],
  [1 / 1.44, async (s) => {
    await press(s, 'Zoom out');
    await press(s, 'Zoom out');
  }],
];

const lines = async (s) => (await bufferLines(s, ID, 40)).join('\n');

test('at 150 %, 100 % and 69 % a double-click selects the word under the pointer and a click reports its cell', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' }, prepareHome: (home) => writeWorkspace(home, saved) });
  try {
    await waitFor(async () => /[$#] *$/m.test(await lines(s)), { what: 'the prompt', timeout: 30000 });
    const seen = [];
    for (const [pass, [zoom, go]] of ZOOMS.entries()) {
      await go(s);
      await waitFor(async () => Math.abs((await cellPoint(s, 0, 0)).scale - zoom) < 0.01, { what: `zoom ${zoom}` });
      // Each pass its own first row: the one before may still be in the scrollback.
      await s.invoke('pty_write', { terminalId: ID, data: `clear; printf 'alpha beta gamma ${pass}\\ndelta epsilon zeta\\n'\r` });
      const row = await waitFor(() => s.exec(`${TERM} const b = term.buffer.active;
        for (let y = 0; y < term.rows; y++) {
          if (b.getLine(b.viewportY + y).translateToString(true) === 'alpha beta gamma ' + arguments[0]) return y + 1;
        }
        return null;`, [pass]), { what: 'the listing' });

      const word = await cellPoint(s, 9, row); // the "s" of epsilon
      assert.ok(word.hit, `zoom ${zoom}: the cell is in view`);
      await clicks(s, word, 2);
      await waitFor(() => s.exec(`${TERM} return term.hasSelection()`), { what: `a selection at zoom ${zoom}` });
      const selection = await s.exec(`${TERM} return term.getSelection()`);

      // A program asks for SGR reports; the terminal echoes what it is sent, as cat -v shows it.
      await s.invoke('pty_write', { terminalId: ID, data: "printf '\\033[?1000h\\033[?1006h'; cat -v\r" });
      await waitFor(() => s.exec(`${TERM} return term.modes.mouseTrackingMode !== 'none'`), { what: 'mouse reporting on' });
      const cell = await cellPoint(s, 14, row); // the "z" of zeta
      await clicks(s, cell, 1);
      const report = await waitFor(async () => (await lines(s)).split('cat -v').pop().match(/\^\[\[<0;(\d+);(\d+)m/)?.slice(1).map(Number), { what: `a report at zoom ${zoom}` });
      seen.push([zoom, selection, report]);
      // The interrupt flushes what is typed with it: the next command waits for the prompt.
      await s.invoke('pty_write', { terminalId: ID, data: '\x03' });
      await waitFor(async () => /[$#] *$/.test((await bufferLines(s, ID, 1))[0] ?? ''), { what: 'the prompt after ^C' });
      await s.invoke('pty_write', { terminalId: ID, data: "printf '\\033[?1000l\\033[?1006l'\r" });
      await waitFor(() => s.exec(`${TERM} return term.modes.mouseTrackingMode === 'none'`), { what: 'mouse reporting off' });
      await s.exec(`${TERM} term.clearSelection()`);
      seen[seen.length - 1].push(row);
    }
    // Reports count from 1: column 15, the row below the first.
    assert.deepEqual(seen, ZOOMS.map(([zoom], i) => [zoom, 'epsilon', [15, seen[i][3] + 1], seen[i][3]]));
  } finally {
    await s.close();
  }
});
