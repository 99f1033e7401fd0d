import { describe, expect, it } from 'vitest';
import { changedSpan } from './changed-span.js';

// A row's words from [content, fg, bg] cells.
const row = (...cells) => Uint32Array.from(cells.flat());
const A = 0x400041; // 'A', width 1
const B = 0x400042;
const COMBINED = 0x200000;
const BG_EXTENDED = 0x10000000;

describe('changedSpan', () => {
  it.each([
    ['nothing changed', row([A, 0, 0], [B, 0, 0]), row([A, 0, 0], [B, 0, 0]), null],
    [
      'one character',
      row([A, 0, 0], [A, 0, 0], [A, 0, 0]),
      row([A, 0, 0], [B, 0, 0], [A, 0, 0]),
      [1, 1],
    ],
    [
      'first and last',
      row([A, 0, 0], [A, 0, 0], [A, 0, 0]),
      row([B, 0, 0], [A, 0, 0], [B, 0, 0]),
      [0, 2],
    ],
    ['a colour only', row([A, 0, 0], [A, 0, 0]), row([A, 0, 0], [A, 5, 0]), [1, 1]],
    ['a background only', row([A, 0, 0], [A, 0, 0]), row([A, 0, 7], [A, 0, 0]), [0, 0]],
    // Their text or attributes are kept outside the words: never taken as unchanged.
    [
      'a combined character',
      row([A, 0, 0], [A | COMBINED, 0, 0]),
      row([A, 0, 0], [A | COMBINED, 0, 0]),
      [1, 1],
    ],
    [
      'extended attributes',
      row([A, 0, BG_EXTENDED], [A, 0, 0]),
      row([A, 0, BG_EXTENDED], [A, 0, 0]),
      [0, 0],
    ],
  ])('%s', (_, before, after, span) => {
    expect(changedSpan(before, after, after.length / 3)).toEqual(span);
  });

  it('takes the whole row when there is nothing to compare with', () => {
    const after = row([A, 0, 0], [A, 0, 0], [A, 0, 0]);
    expect(changedSpan(undefined, after, 3)).toEqual([0, 2]);
    expect(changedSpan(row([A, 0, 0]), after, 3)).toEqual([0, 2]); // another width
  });
});
