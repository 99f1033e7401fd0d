import { beforeEach, describe, expect, it, vi } from 'vitest';
import { commandsOver } from '$lib/backend/api.js';
import { NoteSync } from './note-sync.js';

// The back end's answer to a save against a changed note: it kept the page's text in `copy`.
const conflict = (copy) =>
  Object.assign(new Error('note changed since it was loaded'), { kind: 'conflict', detail: copy });

function setup(handlers = {}) {
  const calls = [];
  const logs = [];
  const conflicts = [];
  const n = new NoteSync({
    name: () => 'plan',
    onConflict: (c) => conflicts.push(c),
    backend: commandsOver((cmd, args) => {
      calls.push([cmd, args]);
      const h = handlers[cmd];
      return Promise.resolve().then(() => (h ? h(args) : null));
    }),
    log: (step) => logs.push(step),
  });
  return {
    n,
    calls,
    logs,
    conflicts,
    sets: () => calls.filter((c) => c[0] === 'note_set').map((c) => c[1].content),
  };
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
    expect(t.calls.find((c) => c[0] === 'note_set')[1]).toEqual({
      name: 'plan',
      content: 'xab',
      expected: 'x',
    });
  });

  const holds = (t) => t.calls.filter((c) => c[0] === 'hold_note').map((c) => c[1]);

  it('edits are handed over within 50 ms, each time with the text then, while keys keep coming', async () => {
    const t = setup({ note_get: () => 'x' });
    await t.n.load();
    for (const text of ['x1', 'x12', 'x123', 'x1234', 'x12345']) {
      t.n.edited(text);
      await vi.advanceTimersByTimeAsync(20);
    }
    // Edits at 0, 20, 40, 60 and 80 ms: handed over at 50 and 110 ms, never waiting for a pause.
    await vi.advanceTimersByTimeAsync(10);
    expect(holds(t)).toEqual([
      { name: 'plan', content: 'x123', expected: 'x' },
      { name: 'plan', content: 'x12345', expected: 'x' },
    ]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(holds(t)).toHaveLength(2);
    expect(t.sets()).toEqual(['x12345']);
  });

  it.each([
    ['saved at once', (n) => n.saveNow()],
    ['undone', (n) => n.edited('x')],
    ['closed with its node', (n) => n.dispose()],
  ])('an edit %s before its hand-over is not handed over', async (_, then) => {
    const t = setup({ note_get: () => 'x' });
    await t.n.load();
    t.n.edited('xy');
    then(t.n);
    await vi.advanceTimersByTimeAsync(1000);
    expect(holds(t)).toEqual([]);
  });

  it('an edit made while a save is on its way is handed over expecting the text being saved', async () => {
    /** @type {(value?: unknown) => void} */
    let answer = () => expect.unreachable('answered before it was asked');
    const t = setup({ note_get: () => 'x', note_set: () => new Promise((r) => (answer = r)) });
    await t.n.load();
    t.n.edited('xa');
    t.n.saveNow();
    t.n.edited('xab');
    await vi.advanceTimersByTimeAsync(50);
    expect(holds(t)).toEqual([{ name: 'plan', content: 'xab', expected: 'xa' }]);
    answer(null);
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
    [
      'after a failed load',
      () => {
        throw new Error('io');
      },
      null,
    ],
  ])('blur writes nothing %s', async (_, get, edit) => {
    const t = setup({ note_get: get });
    await t.n.load();
    if (edit !== null) t.n.edited(edit);
    await t.n.saveNow();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.sets()).toEqual([]);
  });

  it('a save made while one is on its way waits for it, and expects the text it left', async () => {
    // A slow store that refuses a save whose expected text is not what it holds.
    let stored = 'x';
    const answers = [];
    const t = setup({ note_get: () => stored });
    t.n.d.backend = commandsOver((cmd, args) => {
      t.calls.push([cmd, args]);
      if (cmd !== 'note_set') return Promise.resolve(stored);
      return new Promise((done, fail) =>
        answers.push(() => {
          if (args.expected !== stored) return fail(conflict('plan (my copy)'));
          stored = args.content;
          done(null);
        }),
      );
    });
    await t.n.load();
    t.n.edited('x more');
    const first = t.n.saveNow();
    t.n.edited('   ');
    const second = t.n.saveNow();
    expect(t.sets()).toEqual(['x more']); // the second waits for the first's answer
    answers.shift()();
    await first;
    await vi.advanceTimersByTimeAsync(0);
    expect(t.calls.at(-1)[1]).toEqual({ name: 'plan', content: '   ', expected: 'x more' });
    answers.shift()();
    await second;
    expect(stored).toBe('   ');
    expect(t.conflicts).toEqual([]);
    expect(t.n.idle()).toBe(true);
  });

  it('a failed save is logged and retried by the next blur', async () => {
    let fail = true;
    const t = setup({
      note_get: () => '',
      note_set: () => {
        if (fail) throw new Error('disk');
      },
    });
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

  // A store that holds one note and, as the back end does, keeps a save made against an older
  // text beside it, under a name of its own choosing.
  function storeOf(initial) {
    const notes = { plan: initial };
    return {
      notes,
      handlers: {
        note_get: ({ name }) => notes[name] ?? '',
        note_set: ({ name, content, expected }) => {
          if (expected !== undefined && (notes[name] ?? '') !== expected) {
            const copy = `${name} (kept ${Object.keys(notes).length})`;
            notes[copy] = content;
            throw conflict(copy);
          }
          notes[name] = content;
        },
      },
    };
  }

  it('follows the store while nothing is unsaved, and never while the user has unsaved text', async () => {
    const s = storeOf('v1');
    const t = setup(s.handlers);
    await t.n.load();
    s.notes.plan = 'v2 by an agent';
    expect(await t.n.refresh()).toBe('v2 by an agent');
    expect(await t.n.refresh()).toBe(null); // unchanged
    t.n.edited('typing');
    s.notes.plan = 'v3 by an agent';
    expect(await t.n.refresh()).toBe(null);
    expect(t.n.text).toBe('typing');
  });

  it('a save against a changed note keeps both: the store wins here, the page text goes to the copy named', async () => {
    const s = storeOf('v1');
    s.notes['plan (my copy)'] = 'older copy';
    const t = setup(s.handlers);
    await t.n.load();
    t.n.edited('v1 and my line');
    s.notes.plan = 'v1 and the agent line';
    await vi.advanceTimersByTimeAsync(600);
    await vi.waitFor(() => expect(t.conflicts).toHaveLength(1));
    expect(s.notes.plan).toBe('v1 and the agent line');
    expect(s.notes['plan (kept 2)']).toBe('v1 and my line');
    expect(s.notes['plan (my copy)']).toBe('older copy');
    expect(t.conflicts[0]).toEqual({ copy: 'plan (kept 2)', text: 'v1 and the agent line' });
    expect(t.n.text).toBe('v1 and the agent line');
    // From here on the page saves against the text it now holds.
    t.n.edited('v1 and the agent line, then mine');
    await t.n.saveNow();
    expect(s.notes.plan).toBe('v1 and the agent line, then mine');
    expect(t.logs).toEqual([]);
  });

  it('what was typed while the refused save was on its way goes to the copy too', async () => {
    const s = storeOf('v1');
    /** @type {(value?: unknown) => void} */
    let answer = () => expect.unreachable('answered before it was asked');
    const t = setup(s.handlers);
    // The save of "plan" waits for `answer()`.
    t.n.d.backend = commandsOver((cmd, args) => {
      t.calls.push([cmd, args]);
      if (cmd === 'note_set' && args.name === 'plan')
        return new Promise((done, fail) => {
          answer = () => {
            try {
              done(s.handlers.note_set(args));
            } catch (e) {
              fail(e);
            }
          };
        });
      return Promise.resolve().then(() => s.handlers[cmd](args));
    });
    await t.n.load();
    t.n.edited('v1 mine');
    const saved = t.n.saveNow();
    s.notes.plan = 'v1 theirs';
    t.n.edited('v1 mine, and more');
    answer();
    await saved;
    await vi.waitFor(() => expect(t.conflicts).toHaveLength(1));
    expect(s.notes).toEqual({ plan: 'v1 theirs', 'plan (kept 1)': 'v1 mine, and more' });
    expect(t.n.text).toBe('v1 theirs');
  });

  it('a fetch of the store answered after the user typed never replaces the typed text', async () => {
    const s = storeOf('v1');
    const t = setup(s.handlers);
    await t.n.load();
    // The follow's fetch waits for `answer()`.
    /** @type {(() => void) | null} */
    let answer = null;
    t.n.d.backend = commandsOver((cmd, args) => {
      t.calls.push([cmd, args]);
      if (cmd === 'note_get' && !answer)
        return new Promise((r) => (answer = () => r(s.notes.plan)));
      return Promise.resolve().then(() => s.handlers[cmd](args));
    });
    const followed = t.n.refresh();
    s.notes.plan = 'v2 by an agent';
    t.n.edited('v1 and my line');
    answer();
    expect(await followed).toBe(null);
    expect(t.n.text).toBe('v1 and my line');
    // Its save then meets the agent's change, and both are kept.
    await vi.advanceTimersByTimeAsync(600);
    await vi.waitFor(() => expect(t.conflicts).toHaveLength(1));
    expect(s.notes).toEqual({ plan: 'v2 by an agent', 'plan (kept 1)': 'v1 and my line' });
  });
});
