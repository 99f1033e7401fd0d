// Editing a shell's line with wide symbols in the real window: what the window shows while the
// user edits is the line the shell holds and runs, and the line a roped peer reads. The shell
// moves its cursor by the columns it counts; a window counting other columns puts the edit
// somewhere else than it shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { bufferLines, newTerminal, peerCheck, startApp, typeKeys, waitFor } from './webdriver.js';

const LEFT = '\uE012';

// The row under the cursor as the page's emulator holds it, and the cell the cursor is on.
function cursorRow(s, id) {
  return s.exec(
    `const term = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host').__qvTerm;
     const b = term.buffer.active;
     const line = b.getLine(b.baseY + b.cursorY);
     const cells = [];
     for (let x = 0; x < term.cols; x++) cells.push(line.getCell(x).getChars());
     return { text: line.translateToString(true), cursor: b.cursorX, cells };`,
    [id],
  );
}

// [typed, keys that edit it, what the shell then holds, the symbol the cursor is left on]
const CASES = [
  ['echo 🫠🫠🫠 tail', LEFT.repeat(6) + 'XY', 'echo 🫠🫠XY🫠 tail', '🫠'],
  ['echo 🪄日🧠 tail', LEFT.repeat(6) + 'XY', 'echo 🪄日XY🧠 tail', '🧠'],
];

test('a line with wide symbols edited with the arrow keys shows what the shell runs and a roped peer reads', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash', LANG: 'C.UTF-8' } });
  try {
    // A roped peer reads the line through the tool; the edited terminal, made last, has the keys.
    const peer = await newTerminal(s);
    const id = await newTerminal(s);
    assert.deepEqual(await s.invoke('connect_nodes', { a: id, b: peer }), { ok: null });
    const hasKeys = () => s.exec(`return !!document.activeElement?.closest(arguments[0])`, [`.qv-node-slot[data-node-id="${id}"] .xterm`]);
    await waitFor(hasKeys, { what: 'keyboard focus in the new terminal' });
    // A prompt of its own, so the typed line starts in a known column.
    await typeKeys(s, "PS1='$ '; clear\n");
    await waitFor(async () => (await cursorRow(s, id)).text === '$ ', { what: 'the short prompt', timeout: 30000 }).catch(async (e) => {
      throw new Error(`${e.message}; ${JSON.stringify(await bufferLines(s, id, 10))}`);
    });
    for (const [n, [typed, keys, held, under]] of CASES.entries()) {
      await typeKeys(s, typed + keys);
      // The shell redraws the rest of the line after each key: the last redraw shows the line.
      const shown = await waitFor(
        async () => {
          const row = await cursorRow(s, id);
          return row.text === `$ ${held}` ? row : null;
        },
        { what: `the edited line ${held}`, timeout: 30000 },
      ).catch(async (e) => {
        throw new Error(`${e.message}; the window shows ${JSON.stringify((await cursorRow(s, id)).text)}`);
      });
      // The cursor is where the shell puts the next key: on the symbol after XY.
      assert.equal(shown.cells[shown.cursor], under, `the cursor in ${JSON.stringify(shown.cells)}`);
      assert.equal(shown.cells[shown.cursor - 1], 'Y');
      // The peer's check holds the same line, as the screen model counts it.
      const checked = await peerCheck(s, peer, id, join(s.home, `check-${n}.txt`));
      assert.ok(checked.includes(`$ ${held}`), checked.join('\n'));
      await typeKeys(s, '\n');
      const ran = held.slice('echo '.length);
      await waitFor(
        async () => {
          const row = await cursorRow(s, id);
          return row.text === '$ ' ? row : null;
        },
        { what: 'the next prompt', timeout: 30000 },
      );
      const lines = await s.exec(
        `const term = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host').__qvTerm;
         const b = term.buffer.active;
         const out = [];
         for (let y = 0; y <= b.baseY + b.cursorY; y++) out.push(b.getLine(y).translateToString(true));
         return out;`,
        [id],
      );
      // What the shell ran is the line it showed, on the row below it.
      const at = lines.lastIndexOf(`$ ${held}`);
      assert.notEqual(at, -1, lines.join('\n'));
      assert.equal(lines[at + 1], ran, lines.join('\n'));
    }
  } finally {
    await s.close();
  }
});
