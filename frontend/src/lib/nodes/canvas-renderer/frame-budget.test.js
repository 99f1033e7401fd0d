import { describe, expect, it } from 'vitest';
import { FrameBudget } from './frame-budget.js';

// Plays frames through a budget: each frame lists who asks to draw, in order; returns who drew.
function play(limit, frames) {
  let frame = 0;
  const budget = new FrameBudget(limit, () => frame);
  return frames.map((asks, i) => {
    frame = i;
    return asks.filter((who) => budget.admit(who));
  });
}

describe('FrameBudget', () => {
  it('lets at most `limit` draw in a frame, and those who waited go first in the next', () => {
    expect(
      play(2, [
        ['a', 'b', 'c', 'd'],
        ['a', 'b', 'c', 'd'],
        ['a', 'b', 'c', 'd'],
      ]),
    ).toEqual([
      ['a', 'b'],
      // c and d waited: they go before a and b, who asked first.
      ['c', 'd'],
      ['a', 'b'],
    ]);
  });

  it('starves no one when many draw in every frame', () => {
    const names = Array.from({ length: 30 }, (_, i) => `t${i}`);
    const drew = play(
      8,
      Array.from({ length: 8 }, () => names),
    );
    for (const frame of drew) expect(frame.length).toBeLessThanOrEqual(8);
    const times = new Map(names.map((n) => [n, 0]));
    for (const frame of drew) for (const n of frame) times.set(n, times.get(n) + 1);
    // 64 draws among 30: everyone at least once, nobody more than three times.
    expect(Math.min(...times.values())).toBeGreaterThanOrEqual(1);
    expect(Math.max(...times.values())).toBeLessThanOrEqual(3);
  });

  it('does not hold a place for a waiter that stopped drawing', () => {
    // c waits in frame 0 and never asks again: from frame 2 on, two others may draw again.
    expect(play(2, [['a', 'b', 'c'], ['a'], ['a', 'b'], ['a', 'b']])).toEqual([
      ['a', 'b'],
      ['a'],
      ['a', 'b'],
      ['a', 'b'],
    ]);
  });

  it('is crowded while more than `limit` have drawn within the last second', () => {
    let frame = 0;
    const budget = new FrameBudget(2, () => frame);
    const drawAll = (names, now) => {
      frame++;
      for (const n of names) budget.admit(n, now);
    };
    drawAll(['a', 'b'], 0);
    drawAll(['a', 'b'], 100);
    expect(budget.crowded()).toBe(false); // two, as many as a frame takes
    drawAll(['c'], 200);
    drawAll(['c'], 300); // a frame counts who drew before it: three lately
    expect(budget.crowded()).toBe(true);
    drawAll(['c'], 1150); // a and b last drew over a second ago
    expect(budget.crowded()).toBe(false);
  });

  it('defers a second ask in the same frame instead of drawing twice past the limit', () => {
    expect(
      play(1, [
        ['a', 'b', 'b'],
        ['b', 'a'],
      ]),
    ).toEqual([['a'], ['b']]);
  });
});
