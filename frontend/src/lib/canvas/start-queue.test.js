import { afterEach, describe, expect, it, vi } from 'vitest';
import { queueStart } from './start-queue.js';

// Every reading of the clock is `step` ms on (a job takes that long): where the queue yields
// shows in the task each job ran in (a microtask after a job runs only once its task ended).
function clockAndTasks(step) {
  let now = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => (now += step));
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
  it('opens the terminals in view together, first, and the others behind them, in tasks of the budget', async () => {
    // Each job takes longer than the budget: those in view still share one task.
    const { ran, job, settled } = clockAndTasks(150);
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

  it('opens as many of those out of view in one task as its budget holds', async () => {
    const { ran, job, settled } = clockAndTasks(30);
    for (let i = 1; i <= 5; i++) queueStart(job(`beside ${i}`));
    await settled();
    const tasks = ran.map(([, task]) => task);
    // The fourth starts 90 ms in, the fifth would start 120 ms in: it goes to the next task.
    expect(tasks.slice(0, 4)).toEqual([tasks[0], tasks[0], tasks[0], tasks[0]]);
    expect(tasks[4]).not.toBe(tasks[0]);
  });

  it('skips a cancelled start and goes on after one that throws', async () => {
    const { ran, job, settled } = clockAndTasks(150);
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
