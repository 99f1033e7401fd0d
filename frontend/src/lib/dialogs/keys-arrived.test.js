import { describe, expect, it, vi } from 'vitest';
import { createKeyCount, LONGEST_WAIT_MS } from './keys-arrived.js';

// The program's count as `ask` answers it; `press(n)` is n keys reaching the page.
function setup(pressedAtStart) {
  const target = new EventTarget();
  let pressed = pressedAtStart;
  const count = createKeyCount({ ask: async () => pressed, target });
  const press = (n) => {
    for (let i = 0; i < n; i++) target.dispatchEvent(new Event('keydown'));
  };
  return { count, press, typed: (n) => (pressed += n) };
}

const settled = async (p) => {
  let done = false;
  p.then(() => (done = true));
  await vi.advanceTimersByTimeAsync(0);
  return () => done;
};

describe('a confirm waits for the keys typed before it', () => {
  it.each([
    // keys the program handed on before the page counted, typed since, reached the page before the confirm
    ['every key already in', 7, 5, 5, 0],
    ['two keys still on their way', 7, 5, 3, 2],
    ['all keys on their way', 0, 4, 0, 4],
  ])('%s', async (_, before, typed, inBefore, inAfter) => {
    vi.useFakeTimers();
    const t = setup(before);
    await vi.advanceTimersByTimeAsync(0);
    t.typed(typed);
    t.press(inBefore);
    const done = await settled(t.count.arrived());
    expect(done()).toBe(inAfter === 0);
    if (inAfter > 1) {
      t.press(inAfter - 1);
      await vi.advanceTimersByTimeAsync(0);
      expect(done()).toBe(false);
    }
    t.press(inAfter > 0 ? 1 : 0);
    await vi.advanceTimersByTimeAsync(0);
    expect(done()).toBe(true);
    vi.useRealTimers();
  });

  it('a key that never comes stops a confirm only once, for a while', async () => {
    vi.useFakeTimers();
    const t = setup(0);
    await vi.advanceTimersByTimeAsync(0);
    t.typed(1); // a press the page never sees as a key
    const first = await settled(t.count.arrived());
    await vi.advanceTimersByTimeAsync(LONGEST_WAIT_MS - 1);
    expect(first()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(first()).toBe(true);
    const next = await settled(t.count.arrived());
    expect(next()).toBe(true);
    vi.useRealTimers();
  });

  it('without an answer from the program a confirm goes at once', async () => {
    const target = new EventTarget();
    const count = createKeyCount({
      ask: async () => {
        throw new Error('Command keys_pressed not found');
      },
      target,
    });
    await expect(count.arrived()).resolves.toBeUndefined();
  });
});
