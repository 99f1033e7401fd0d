import { afterEach, describe, expect, it, vi } from 'vitest';
import { queueStart } from './start-queue.js';

// Every reading of the clock is 20 ms on, so each job overruns the budget: where the queue
// yields shows in the task each job ran in (a microtask after a job runs only once its task ended).
function clockAndTasks() {
  let now = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => (now += 20));
  let task = 0;
  const ran = [];
  const job = (name) => () => {
    ran.push([name, task]);
    queueMicrotask(() => (task = ran.length));
  };
  const settled = () => new Promise((resolve) => setTimeout(resolve, 50));
  return { ran, job, settled };
}

afterEach(() => vi.restoreAllMocks());

describe('queueStart', () => {
  it('opens the terminals in view together, first, and the others one per task behind them', async () => {
    const { ran, job, settled } = clockAndTasks();
    queueStart(job('beside 1'));
    queueStart(job('in view 1'), { soon: true });
    queueStart(job('beside 2'));
    queueStart(job('in view 2'), { soon: true });
    queueStart(job('in view 3'), { soon: true });
    await settled();
    expect(ran.map(([name]) => name)).toEqual([
      'in view 1',
      'in view 2',
      'in view 3',
      'beside 1',
      'beside 2',
    ]);
    const taskOf = Object.fromEntries(ran);
    expect(taskOf['in view 2']).toBe(taskOf['in view 1']);
    expect(taskOf['in view 3']).toBe(taskOf['in view 1']);
    expect(taskOf['beside 1']).not.toBe(taskOf['in view 1']);
    expect(taskOf['beside 2']).not.toBe(taskOf['beside 1']);
  });

  it('skips a cancelled start and goes on after one that throws', async () => {
    const { ran, job, settled } = clockAndTasks();
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    queueStart(() => {
      throw new Error('no font');
    });
    const cancel = queueStart(job('closed before it opened'));
    queueStart(job('next'));
    cancel();
    await settled();
    expect(ran.map(([name]) => name)).toEqual(['next']);
    expect(err).toHaveBeenCalledWith('[Quorvane] terminal start failed:', expect.any(Error));
  });
});
