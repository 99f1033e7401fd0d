import { beforeEach, describe, expect, it, vi } from 'vitest';

// A back end whose listens answer only when the test says so, each with its own remover.
const pending = [];
vi.mock('$lib/backend', () => ({
  listen: vi.fn(
    (event) =>
      new Promise((resolve, reject) => {
        const removed = vi.fn();
        pending.push({
          event,
          removed,
          answer: () => resolve(removed),
          fail: () => reject('no such event'),
        });
      }),
  ),
}));
vi.mock('$lib/stores/log.js', () => ({ logFailure: vi.fn() }));

const { subscriptions } = await import('./subscriptions.js');
const { logFailure } = await import('$lib/stores/log.js');

const PAIRS = [
  ['terminal:added', () => {}],
  ['terminal:removed', () => {}],
  ['connections:changed', () => {}],
];
const settled = (p) => {
  let done = false;
  p.then(() => (done = true));
  return () =>
    Promise.resolve()
      .then(() => Promise.resolve())
      .then(() => done);
};

describe('subscriptions', () => {
  beforeEach(() => {
    pending.length = 0;
    vi.mocked(logFailure).mockClear();
  });

  it('asks for every listen before any answers, and is done only once all have', async () => {
    const events = subscriptions();
    const isDone = settled(events.listen(PAIRS));
    expect(pending.map((p) => p.event)).toEqual(PAIRS.map(([e]) => e));
    pending[2].answer();
    pending[0].answer();
    expect(await isDone()).toBe(false);
    pending[1].answer();
    expect(await isDone()).toBe(true);
  });

  it.each([
    ['disposed before the answers: each is removed as it arrives', true],
    ['disposed after them: dispose removes each', false],
  ])('%s', async (_, early) => {
    const events = subscriptions();
    const listening = events.listen(PAIRS);
    if (early) events.dispose();
    pending.forEach((p) => p.answer());
    await listening;
    if (!early) events.dispose();
    expect(pending.map((p) => p.removed.mock.calls.length)).toEqual([1, 1, 1]);
  });

  it('logs a failed listen and keeps the others', async () => {
    const events = subscriptions();
    const listening = events.listen(PAIRS);
    pending[0].answer();
    pending[1].fail();
    pending[2].answer();
    await listening;
    expect(logFailure).toHaveBeenCalledTimes(1);
    expect(vi.mocked(logFailure).mock.calls[0][0]).toBe('listen terminal:removed');
    events.dispose();
    expect(pending.map((p) => p.removed.mock.calls.length)).toEqual([1, 0, 1]);
  });
});
