import { describe, expect, it, vi } from 'vitest';

const packed = vi.hoisted(() => []);
vi.mock('./emulator-internals.js', () => ({ packScrollback: (t) => packed.push(t.now()) }));
const { packAfterOutput, MAX_WAIT_MS, QUIET_MS } = await import('./scrollback-packing.js');

// A fake emulator and clock: `writes` are the times output is parsed at.
function run(writes, until) {
  packed.length = 0;
  let t = 0;
  let parsed = null;
  const queue = writes.map((w) => [w, () => parsed()]);
  const term = { now: () => t, onWriteParsed: (fn) => ((parsed = fn), { dispose() {} }) };
  packAfterOutput(term, {
    setTimeout: (fn, ms) => queue.push([t + ms, fn]),
    clearTimeout: () => {},
    now: () => t,
  });
  while (queue.length > 0) {
    queue.sort((x, y) => x[0] - y[0]);
    const [at, fn] = queue.shift();
    if (at > until) break;
    t = at;
    fn();
  }
  return [...packed];
}

describe('packAfterOutput', () => {
  it('packs once the output pauses, and under steady output at the longest wait', () => {
    /** @type {[string, number[], number[]][]} */
    const cases = [
      ['a burst', [0, 100, 200], [200 + QUIET_MS]],
      ['two bursts apart', [0, 3000], [QUIET_MS, 3000 + QUIET_MS]],
      [
        'a flood, every 50 ms',
        Array.from({ length: 240 }, (_, i) => i * 50 + 10),
        [10 + MAX_WAIT_MS, 60 + 2 * MAX_WAIT_MS, 11960 + QUIET_MS],
      ],
      ['no output', [], []],
    ];
    for (const [what, writes, expected] of cases)
      expect(run(writes, 20000), what).toEqual(expected);
  });
});
