import { describe, expect, it } from 'vitest';
import { StatusBook } from './status-book.js';

// Each step: [kind, ...args] on terminal "t": heard(status, serial), listed(status, serial),
// started(), removed().
function run(steps) {
  const statuses = new Map();
  const book = new StatusBook(statuses);
  for (const [kind, ...args] of steps) {
    if (kind === 'heard') book.heard('t', ...args);
    else if (kind === 'listed') book.listed('t', ...args);
    else book[kind]('t');
  }
  return { shown: statuses.get('t'), book };
}

describe('StatusBook: a restarted terminal', () => {
  it.each([
    [
      'the old exit, then the new start',
      [['heard', 'idle', 1], ['heard', 'done', 1], ['started'], ['heard', 'working', 2]],
      'working',
    ],
    [
      'the new start runs before its first status: no status, not done',
      [['heard', 'idle', 1], ['heard', 'done', 1], ['started']],
      undefined,
    ],
    [
      "the poller's late done for the old start after the new one began",
      [['heard', 'done', 1], ['started'], ['heard', 'done', 1]],
      undefined,
    ],
    [
      'the old end heard after the new start spoke',
      [
        ['heard', 'idle', 1],
        ['heard', 'working', 2],
        ['heard', 'done', 1],
      ],
      'working',
    ],
    [
      'an old status after a new one',
      [
        ['heard', 'working', 2],
        ['heard', 'awaiting', 1],
      ],
      'working',
    ],
    [
      'the new process ends: done',
      [['heard', 'done', 1], ['started'], ['heard', 'idle', 2], ['heard', 'done', 2]],
      'done',
    ],
    [
      'a new status after started() keeps it',
      [['heard', 'done', 1], ['heard', 'working', 2], ['started']],
      'working',
    ],
    [
      'no serials (an older back end): taken as they come',
      [
        ['heard', 'working'],
        ['heard', 'done'],
        ['heard', 'idle'],
      ],
      'idle',
    ],
  ])('%s', (_, steps, want) => {
    expect(run(steps).shown).toBe(want);
  });

  it('tells the node whether an end is its own', () => {
    const { book } = run([['heard', 'idle', 3]]);
    expect(book.current('t', 3)).toBe(true);
    expect(book.current('t', 2)).toBe(false);
    expect(book.current('t', undefined)).toBe(true);
    expect(book.current('other', 1)).toBe(true);
  });
});

describe('StatusBook: the list a page loads', () => {
  it.each([
    ['a status nobody heard yet is shown', [['listed', 'awaiting', 4]], 'awaiting'],
    ['without one, nothing', [['listed', undefined, 4]], undefined],
    [
      'an event heard while the list was on its way wins',
      [
        ['heard', 'working', 4],
        ['listed', 'idle', 4],
      ],
      'working',
    ],
    [
      'an older start heard meanwhile loses to the listed one',
      [
        ['heard', 'done', 3],
        ['listed', 'idle', 4],
      ],
      'idle',
    ],
    [
      "an older start's done does not stand for a listed start without a status",
      [
        ['heard', 'done', 3],
        ['listed', undefined, 4],
      ],
      undefined,
    ],
    [
      'a newer start heard meanwhile wins over the listed one',
      [
        ['heard', 'working', 5],
        ['listed', 'idle', 4],
      ],
      'working',
    ],
    [
      'later events go on as usual',
      [
        ['listed', 'idle', 4],
        ['heard', 'working', 4],
      ],
      'working',
    ],
    [
      "a late done for the listed start's predecessor is dropped",
      [
        ['listed', 'idle', 4],
        ['heard', 'done', 3],
      ],
      'idle',
    ],
  ])('%s', (_, steps, want) => {
    expect(run(steps).shown).toBe(want);
  });
});
