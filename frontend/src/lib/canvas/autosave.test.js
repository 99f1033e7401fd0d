import { beforeEach, describe, expect, it, vi } from 'vitest';
import { HOLD_MS, createAutosave } from './autosave.js';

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

describe('autosave hands changed documents to the back end', () => {
  beforeEach(() => vi.useFakeTimers());

  function holding() {
    const saved = [];
    const held = [];
    const save = (d) => {
      saved.push(d);
      return Promise.resolve();
    };
    const a = createAutosave(save, { hold: (d) => held.push(d) });
    return { a, saved, held };
  }

  it('shortly after the last change, the newest, built then; the save still waits for the interval', () => {
    const { a, saved, held } = holding();
    a.changed('loaded', 30);
    vi.advanceTimersByTime(HOLD_MS * 4);
    expect(held).toEqual([]);
    a.changed(() => 'one', 30);
    vi.advanceTimersByTime(HOLD_MS - 1);
    a.changed(() => 'two', 30);
    vi.advanceTimersByTime(HOLD_MS);
    expect(held).toEqual(['two']);
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(30000);
    expect(saved).toEqual(['two']);
    expect(held).toEqual(['two']);
  });

  it.each([
    ['a flush', (a) => a.flush()],
    ['a dispose', (a) => a.dispose()],
  ])('nothing is handed over after %s', (_, end) => {
    const { a, held } = holding();
    a.changed('loaded', 30);
    a.changed('edit', 30);
    end(a);
    vi.advanceTimersByTime(HOLD_MS * 4);
    expect(held).toEqual([]);
  });

  it('a save at the end of a short interval takes the place of the hand-over', () => {
    const { a, saved, held } = holding();
    a.changed('loaded', 0.1);
    a.changed('edit', 0.1);
    vi.advanceTimersByTime(HOLD_MS * 4);
    expect(saved).toEqual(['edit']);
    expect(held).toEqual([]);
  });
});
