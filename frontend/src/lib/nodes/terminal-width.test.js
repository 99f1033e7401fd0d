import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import pkg from '@xterm/headless';
import { useUnicodeWidths } from './terminal-width.js';
import { guardEmulator } from './emulator-internals.js';

const { Terminal } = pkg;

// Columns the emulator gives `text`, read from where its cursor ends.
function columnsOf(text) {
  const term = new Terminal({ cols: 40, rows: 2, allowProposedApi: true });
  useUnicodeWidths(term);
  guardEmulator(term); // as every terminal of the page
  return new Promise((done) => term.write(text, () => done(term.buffer.active.cursorX)));
}

describe('the emulator counts columns as the shell and the agents do', () => {
  // As the agents' width library counts them.
  it.each([
    ['a newer emoji', '🫠', 2],
    ['a newer emoji, Unicode 13', '🪄', 2],
    ['a coloured circle', '🟢', 2],
    ['an emoji by U+FE0F', '⚠️', 2],
    ['a heart by U+FE0F', '❤️', 2],
    ['a heart as text by U+FE0E', '❤︎', 1],
    ['a heart as text', '❤', 1],
    ['a skin tone', '👍🏽', 2],
    ['a family joined by ZWJ', '👨‍👩‍👧', 2],
    ['a flag', '🇩🇪', 2],
    ['a single regional indicator', '🇩', 2],
    ['a keycap', '1️⃣', 2],
    ['a digit', '1', 1],
    ['CJK', '日本', 4],
    ['a combining mark', 'e\u0301', 1],
    ['a skin tone after a letter stands alone', 'a🏽', 3],
    ['ZWJ between letters joins nothing after it', 'a\u200db', 2],
    ['Hangul jamo', '\u1100\u1161\u11a8', 2],
  ])('%s', async (_, text, columns) => {
    expect(await columnsOf(text)).toBe(columns);
  });

  // Figures taken from the agents' width library (the file says which version), not from our
  // rule: the screen model is held to the same file.
  const fixture = readFileSync(
    new URL('../../../../tests/fixtures/cell-widths.txt', import.meta.url),
    'utf8',
  )
    .split('\n')
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => {
      const [columns, hex, what] = line.split('\t');
      const text = String.fromCodePoint(...hex.split(' ').map((h) => parseInt(h, 16)));
      return [what, text, Number(columns)];
    });
  it.each(fixture)('%s, as the agents count it', async (_, text, columns) => {
    expect(await columnsOf(text)).toBe(columns);
  });

  // After a control nothing joins: a character of no columns there takes none, as at a line's
  // start (the fixture's cases), and leaves nothing for a repeat.
  it.each([
    ['a mark after an escape sequence', 'e\x1b[m\u0301', 1],
    ['a zero-width joiner after a carriage return', 'ab\r\u200d', 0],
    ['a zero-width space after a move', 'ab\x1b[1G\u200bx', 1],
    ['a repeat after a lone zero-width character', 'a\x1b[m\u200b\x1b[3b', 1],
  ])('%s', async (_, text, columns) => {
    expect(await columnsOf(text)).toBe(columns);
  });
});
