// Wide characters as the user sees them and as a roped peer reads them: the page's emulator and
// the back end's screen text give each character the same columns, emoji and CJK two.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { newTerminal, octal, peerCheck, startApp, waitFor } from './webdriver.js';

// Two wide characters, then column 5, where agents' interfaces put what follows such symbols;
// the x belongs in cell 4. The shell prints them from octal escapes, so only ASCII is typed.
const ROWS = [
  '😀😀', '✅✅', '🚀🚀', '日本',
  // Newer than the back end's terminal library counts: an emoji it would make one column wide,
  // and marks it would give a cell each.
  '🧠🧠', 'a҇b҇c҇d҇',
  // Newer emoji, text symbols widened by U+FE0F, and clusters of several code points that take
  // the two columns of one symbol: a skin tone, a family of three, a flag, a keycap.
  '🫠🫠', '🟢🟢', '⚠️⚠️', '❤️❤️', '👍🏽👍🏽', '👨‍👩‍👧👨‍👩‍👧', '🇩🇪🇩🇪', '1️⃣1️⃣', '🪄🪄',
];
// A wide character written at the last column goes whole to the next row.
const WRAP = String.raw`printf 'wrap:\033[%sG\360\237\230\200Z\n' "$(stty size | cut -d' ' -f2)"`;

// In the page: each buffer row's text, and the cell that holds its x (-1: none).
function pageRows(s, id) {
  return s.exec(
    `const term = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host').__qvTerm;
     const b = term.buffer.active;
     const rows = [];
     for (let y = 0; y < b.length; y++) {
       const line = b.getLine(y);
       let x = -1;
       for (let c = 0; c < term.cols; c++) if (line.getCell(c).getChars() === 'x') { x = c; break; }
       rows.push({ text: line.translateToString(true), x, wrapped: !!b.getLine(y + 1)?.isWrapped });
     }
     return rows;`,
    [id],
  );
}

test('emoji and CJK rows take the same columns in the page and in the screen text a roped peer reads', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash', LANG: 'C.UTF-8' } });
  try {
    const shown = await newTerminal(s);
    const peer = await newTerminal(s);
    assert.deepEqual(await s.invoke('connect_nodes', { a: shown, b: peer }), { ok: null });
    const printed = ROWS.map((wide) => `${octal(wide)}\\033[5Gx|\\n`).join('');
    await s.invoke('pty_write', { terminalId: shown, data: `clear; printf '${printed}'; ${WRAP}\r` });

    // The page: the x in cell 4 of every row, right after the second wide character.
    const page = await waitFor(async () => {
      const rows = await pageRows(s, shown);
      return rows.some((r) => r.text.startsWith('😀Z')) ? rows : null;
    }, { what: 'the rows in the page', timeout: 30000 });
    const xRows = page.filter((r) => r.text.endsWith('x|'));
    assert.deepEqual(
      xRows.map((r) => [r.text, r.x]),
      ROWS.map((wide) => [`${wide}x|`, 4]),
    );
    const wrapAt = page.findIndex((r) => r.text.startsWith('wrap:'));
    assert.deepEqual(page.slice(wrapAt, wrapAt + 2).map((r) => [r.text, r.wrapped]), [['wrap:', true], ['😀Z', false]]);

    // The peer reads the same rows through the tool (its check shows the screen row by row).
    const lines = await peerCheck(s, peer, shown, join(s.home, 'check.txt'));
    assert.deepEqual(
      lines.filter((l) => l.endsWith('x|')),
      xRows.map((r) => r.text),
      lines.join('\n'),
    );
    const at = lines.indexOf('wrap:');
    assert.deepEqual(lines.slice(at, at + 2), ['wrap:', '😀Z'], lines.join('\n'));
  } finally {
    await s.close();
  }
});
