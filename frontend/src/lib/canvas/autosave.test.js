import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createAutosave } from './autosave.js';

function setup() {
  const saved = [];
  const a = createAutosave((d) => {
    saved.push(d);
    return Promise.resolve();
  });
  return { a, saved };
}

describe('autosave', () => {
  beforeEach(() => vi.useFakeTimers());

  it('the document as loaded is not saved; later changes save once, the newest, after the interval', () => {
    const { a, saved } = setup();
    a.changed('loaded', 2);
    vi.advanceTimersByTime(5000);
    expect(saved).toEqual([]);
    a.changed('one', 2);
    vi.advanceTimersByTime(1500);
    a.changed('two', 2);
    vi.advanceTimersByTime(1999);
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(saved).toEqual(['two']);
  });

  it('flush writes the waiting save at once and only once; with nothing waiting it writes nothing', () => {
    const { a, saved } = setup();
    a.changed('loaded', 5);
    expect(a.flush()).toBeUndefined();
    a.changed('edit', 5);
    expect(a.flush()).toBeInstanceOf(Promise);
    vi.advanceTimersByTime(10000);
    expect(saved).toEqual(['edit']);
  });

  it('dispose drops a waiting save', () => {
    const { a, saved } = setup();
    a.changed('loaded', 1);
    a.changed('edit', 1);
    a.dispose();
    vi.advanceTimersByTime(5000);
    expect(a.flush()).toBeUndefined();
    expect(saved).toEqual([]);
  });
});
