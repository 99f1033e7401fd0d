import { describe, expect, it } from 'vitest';
import { coalesceScrollSync } from './terminal-viewport.js';

describe('coalesceScrollSync', () => {
  it('turns the per-line updates of one frame into one, and keeps the queued ones as they are', () => {
    const seen = [];
    const viewport = { _sync: (...args) => seen.push(args) };
    const frames = [];
    expect(coalesceScrollSync({ _core: { _viewport: viewport } }, (fn) => frames.push(fn))).toBe(
      true,
    );
    for (let i = 0; i < 300; i++) viewport._sync(); // a burst of 300 scrolled lines
    expect(seen).toEqual([]);
    viewport._sync(undefined); // the emulator's own queued update
    expect(seen).toEqual([[undefined]]);
    frames.splice(0).forEach((f) => f());
    expect(seen).toEqual([[undefined], []]);
    viewport._sync();
    expect(frames).toHaveLength(1); // a new frame, a new update
    expect(coalesceScrollSync({ _core: {} })).toBe(false);
  });
});
