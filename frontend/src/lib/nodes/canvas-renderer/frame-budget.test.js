import { describe, expect, it } from 'vitest';
import { CROWDED_FRAME_MS, FrameBudget } from './frame-budget.js';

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

  // `n` terminals draw once each, one frame a terminal, as lately as the pace lets them; then
  // all ask in one frame: how many may draw in it.
  it.each([
    // [terminals, places in a frame]: as many as their pace needs at sixty frames a second
    [1, 1], // 25 draws a second
    [2, 1], // 50
    [3, 2], // 75
    [8, 4], // 200, not crowded
    [12, 1], // crowded: 5 each, 60
    [30, 3], // crowded: 150
    [100, 8], // never past the limit
  ])('spreads the draws of %i terminals over the frames: %i a frame', (n, places) => {
    let frame = 0;
    const budget = new FrameBudget(8, () => frame, true);
    const names = Array.from({ length: n }, (_, i) => `t${i}`);
    names.forEach((name, i) => {
      frame++;
      budget.admit(name, i);
    });
    frame++;
    const now = CROWDED_FRAME_MS;
    expect(names.filter((name) => budget.admit(name, now)).length).toBe(places);
  });

  it('always lets a terminal typed into draw, and counts its place', () => {
    let frame = 0;
    const budget = new FrameBudget(1, () => frame);
    expect([budget.admit('a'), budget.admit('typed', 0, true), budget.admit('b')]).toEqual([
      true,
      true,
      false,
    ]);
    frame++;
    expect(budget.admit('b')).toBe(true); // it waited: it goes first
  });
});
