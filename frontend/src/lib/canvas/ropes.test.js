import { describe, expect, it } from 'vitest';
import { CATCH_UP_STEPS, RopeSim, SETTLE_STEPS, stepsForFrame, stylePath } from './ropes.js';

describe('path forms', () => {
  it.each([
    ['straight', [100, 50, 300, 50], 'M 100 50 L 300 50'],
    ['curved', [100, 50, 300, 50], 'M 100 50 C 200 50, 200 50, 300 50'],
    ['curved', [0, 0, 30, 0], 'M 0 0 C 40 0, -10 0, 30 0'],
    ['avoidNodes', [0, 0, 10, 300], 'M 0 0 C 0 120, 10 180, 10 300'],
    ['avoidNodes', [0, 0, 300, 10], 'M 0 0 C 120 0, 180 10, 300 10'],
    ['avoidNodes', [0, 0, 5, 5], 'M 0 0 C 40 0, -35 5, 5 5'],
  ])('%s %j', (style, ends, path) => {
    expect(stylePath(style, ...ends)).toBe(path);
  });
});

const settle = (sim, limit = 2000) => {
  let frames = 1;
  while (sim.step()) {
    if (++frames > limit) break;
  }
  return frames;
};

describe('rope simulation', () => {
  it('a 200 px rope sags well below its ends and comes to rest', () => {
    const sim = new RopeSim(100, 50, 300, 50);
    const frames = settle(sim);
    expect(frames).toBeLessThan(300);
    expect(sim.sag()).toBeGreaterThan(60);
    expect(sim.sag()).toBeLessThan(110);
  });

  it('keeps moving while it falls: not at rest after one frame', () => {
    const sim = new RopeSim(0, 0, 200, 0);
    expect(sim.step()).toBe(true);
  });

  it('starts again when an end moves, and settles again', () => {
    const sim = new RopeSim(0, 0, 200, 0);
    settle(sim);
    sim.setEnds(0, 0, 260, 40);
    expect(sim.step()).toBe(true);
    expect(settle(sim)).toBeLessThan(300);
    expect(sim.step()).toBe(false);
  });

  it('has no NaN at zero length', () => {
    const sim = new RopeSim(50, 50, 50, 50);
    settle(sim);
    expect(sim.path()).not.toMatch(/NaN/);
  });

  it('writes M, one Q per inner point and L with one decimal', () => {
    const sim = new RopeSim(0, 0, 180, 0);
    const parts = sim.path().split(' Q ');
    expect(parts[0]).toBe('M 0.0 0.0');
    expect(parts).toHaveLength(18);
    expect(parts[1]).toBe('10.0 0.0 15.0 0.0');
    expect(parts[17]).toBe('170.0 0.0 175.0 0.0 L 180.0 0.0');
  });
});

describe('steps per frame', () => {
  it.each([
    ['the first frame', 1000, null, false, 1],
    ['a 60 Hz display', 1016.7, 1000, false, 1],
    ['a frame that came 3 steps late', 1050, 1000, false, 3],
    ['a stalled display, capped', 5000, 1000, false, CATCH_UP_STEPS],
    ['a clock that went backwards', 900, 1000, false, 1],
    ['reduced motion settles at once', 1016.7, 1000, true, SETTLE_STEPS],
  ])('%s', (_, now, last, still, steps) => {
    expect(stepsForFrame(now, last, still)).toBe(steps);
  });

  it('a rope settled at once rests within the bound', () => {
    const sim = new RopeSim(0, 0, 800, 300);
    let k = 0;
    while (sim.step() && ++k < SETTLE_STEPS);
    expect(k).toBeLessThan(SETTLE_STEPS);
  });
});
