import { beforeEach, describe, expect, it, vi } from 'vitest';
import { NoteSync } from './note-sync.js';

function setup(handlers = {}) {
  const calls = [];
  const logs = [];
  const n = new NoteSync({
    name: () => 'plan',
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      const h = handlers[cmd];
      return Promise.resolve().then(() => (h ? h(args) : null));
    },
    log: (step) => logs.push(step),
  });
  return { n, calls, logs, sets: () => calls.filter((c) => c[0] === 'note_set').map((c) => c[1].content) };
}

describe('NoteSync', () => {
  beforeEach(() => vi.useFakeTimers());

  it('typing sends one save 600 ms after the last edit', async () => {
    const t = setup({ note_get: () => 'x' });
    await t.n.load();
    t.n.edited('xa');
    await vi.advanceTimersByTimeAsync(400);
    t.n.edited('xab');
    await vi.advanceTimersByTimeAsync(599);
    expect(t.sets()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.sets()).toEqual(['xab']);
    expect(t.calls[1][1]).toEqual({ name: 'plan', content: 'xab' });
  });

  it('saving now cancels the timer and sends once', async () => {
    const t = setup({ note_get: () => '' });
    await t.n.load();
    t.n.edited('a');
    await t.n.saveNow();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.sets()).toEqual(['a']);
  });

  it.each([
    ['without an edit', () => 'stored', null],
    ['after an edit that was undone', () => 'stored', 'stored'],
    ['after a failed load', () => { throw new Error('io'); }, null],
  ])('blur writes nothing %s', async (_, get, edit) => {
    const t = setup({ note_get: get });
    await t.n.load();
    if (edit !== null) t.n.edited(edit);
    await t.n.saveNow();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.sets()).toEqual([]);
  });

  it('a failed save is logged and retried by the next blur', async () => {
    let fail = true;
    const t = setup({ note_get: () => '', note_set: () => { if (fail) throw new Error('disk'); } });
    await t.n.load();
    t.n.edited('a');
    await t.n.saveNow();
    expect(t.logs).toEqual(['note_set']);
    fail = false;
    await t.n.saveNow();
    await t.n.saveNow();
    expect(t.sets()).toEqual(['a', 'a']);
  });

  it('edits before the load answered schedule nothing; flush sends only a pending save', async () => {
    const t = setup({ note_get: () => 'x' });
    t.n.edited('early');
    await vi.advanceTimersByTimeAsync(1000);
    await t.n.flush();
    expect(t.sets()).toEqual([]);
    await t.n.load();
    t.n.edited('late');
    await t.n.flush();
    expect(t.sets()).toEqual(['late']);
  });
});
