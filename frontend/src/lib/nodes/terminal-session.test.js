import { beforeEach, describe, expect, it, vi } from 'vitest';
import { commandsOver } from '$lib/backend/api.js';
import { REPLAY_WAIT_MS, RESTART_EXIT_WAIT_MS, TerminalSession } from './terminal-session.js';

// `replay`: a session runs under the id and its replay holds that text (the back end answers
// "pty_replay" with true and sends the replay as an event, which may come before or after the
// answer: `replayFirst`).
/**
 * @param {{
 *   attached?: boolean,
 *   handlers?: Record<string, (args: any) => unknown>,
 *   replay?: string | Uint8Array,
 *   replayFirst?: boolean,
 *   beforeSpawn?: () => Promise<unknown>,
 *   listed?: Set<string> | null,
 * }} [options]
 */
function setup({
  attached = false,
  handlers = {},
  replay,
  replayFirst = false,
  beforeSpawn,
  listed,
} = {}) {
  const calls = [];
  const logs = [];
  const written = [];
  const parsed = [];
  const spawned = [];
  let s;
  const backend = {
    pty_replay: () => {
      if (replay === undefined) return false;
      if (replayFirst) s.replayed(replay);
      else setTimeout(() => s.replayed(replay), 0);
      return true;
    },
    ...handlers,
  };
  s = new TerminalSession({
    id: 'T1',
    attached: () => attached,
    spawnArgs: () => ({ name: 'Shell', command: '' }),
    backend: commandsOver((cmd, args) => {
      calls.push([cmd, args]);
      const h = backend[cmd];
      return h ? Promise.resolve().then(() => h(args)) : Promise.resolve(null);
    }),
    log: (step, e) => logs.push([step, String(e?.message ?? e)]),
    term: {
      write: (t) => written.push(t),
      replay: (t) => {
        written.push(t);
        return new Promise((done) => parsed.push(done));
      },
      reset: () => written.push('<reset>'),
      size: () => ({ rows: 24, cols: 80 }),
    },
    // What the status store is told: the calls made by the time a new process was reported.
    onSpawned: () => spawned.push(calls.length),
    beforeSpawn,
    listed: listed && (() => listed),
  });
  // Every start asks first whether a session runs; `names` leaves that question out.
  const names = () => calls.map((c) => c[0]).filter((c) => c !== 'pty_replay');
  return { s, calls, logs, written, parsed, spawned, names, all: () => calls.map((c) => c[0]) };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('TerminalSession', () => {
  beforeEach(() => vi.useFakeTimers());

  it('a mounted node spawns only once what it waits for holds, and not at all if it is gone by then', async () => {
    for (const disposeFirst of [false, true]) {
      /** @type {(value?: unknown) => void} */
      let open = () => expect.unreachable('opened before it was waited for');
      const t = setup({ beforeSpawn: () => new Promise((resolve) => (open = resolve)) });
      const started = t.s.start();
      await flush();
      expect(t.names()).toEqual([]);
      if (disposeFirst) t.s.disposed = true;
      open();
      await started;
      expect(t.names()).toEqual(disposeFirst ? [] : ['pty_spawn']);
    }
  });

  it('a session taken back does not wait to spawn: it runs already', async () => {
    const t = setup({ replay: 'old', beforeSpawn: () => new Promise(() => {}) });
    const started = t.s.start();
    await flush();
    t.parsed.forEach((done) => done());
    await started;
    expect(t.names()).toEqual(['pty_resize']);
  });

  it('a local node spawns with its size and a null command', async () => {
    const t = setup();
    await t.s.start();
    expect(t.calls).toEqual([
      ['pty_replay', { terminalId: 'T1' }],
      ['pty_spawn', { terminalId: 'T1', name: 'Shell', command: null, rows: 24, cols: 80 }],
    ]);
  });

  it('a failed spawn is logged and leaves the node without a process', async () => {
    const t = setup({
      handlers: {
        pty_spawn: () => {
          throw new Error('no shell');
        },
      },
    });
    await t.s.start();
    expect(t.logs).toEqual([['pty_spawn', 'no shell']]);
    expect(t.s.alive).toBe(false);
    expect(t.spawned).toEqual([]);
  });

  // The program sends a replay as bytes; the page's own tests may send text.
  const bytes = (text) => new TextEncoder().encode(text);

  it.each([
    ['text', 'old output'],
    ['bytes', bytes('old output')],
  ])('an attached node replays its session (%s), then sends its size', async (_, replay) => {
    const t = setup({ attached: true, replay });
    const started = t.s.start();
    await flush();
    await started;
    expect(t.all()).toEqual(['pty_replay', 'pty_resize']);
    expect(t.written).toEqual([replay]);
  });

  it('restart kills, waits for the exit, then resets and spawns', async () => {
    const t = setup();
    await t.s.start();
    const done = t.s.restart();
    await flush();
    expect(t.names()).toEqual(['pty_spawn', 'pty_kill']);
    expect(await Promise.race([t.s.restart(), Promise.resolve('second ignored')])).toBe(false);
    t.s.exited();
    await done;
    expect(t.names()).toEqual(['pty_spawn', 'pty_kill', 'pty_spawn']);
    // Each new process is reported once its spawn has answered (after the restart's kill).
    expect(t.spawned).toEqual([2, 4]);
    expect(t.written.at(-1)).toBe('<reset>');
    expect(t.s.alive).toBe(true);
    expect(t.s.busy).toBe(false);
  });

  it('restart after the process ended spawns at once', async () => {
    const t = setup();
    await t.s.start();
    t.s.exited();
    await t.s.restart();
    expect(t.names()).toEqual(['pty_spawn', 'pty_spawn']);
  });

  it('restart gives up without spawning when no exit comes', async () => {
    const t = setup();
    await t.s.start();
    const done = t.s.restart();
    await vi.advanceTimersByTimeAsync(RESTART_EXIT_WAIT_MS);
    await done;
    expect(t.names()).toEqual(['pty_spawn', 'pty_kill']);
    expect(t.logs.map((l) => l[0])).toEqual(['terminal reload']);
    expect(t.s.busy).toBe(false);
  });

  it('an attached restart replays the session again and kills nothing', async () => {
    const t = setup({ attached: true, replay: 'again', replayFirst: true });
    await t.s.start();
    await t.s.restart();
    expect(t.all()).toEqual(['pty_replay', 'pty_resize', 'pty_replay']);
    expect(t.written).toEqual(['again', '<reset>', 'again']);
  });

  it('teardown during a restart kills and spawns nothing more', async () => {
    const t = setup();
    await t.s.start();
    const done = t.s.restart();
    t.s.dispose();
    await done;
    expect(t.names()).toEqual(['pty_spawn', 'pty_kill', 'pty_kill']);
    expect(t.logs).toEqual([]);
  });
});

describe('taking a running session back', () => {
  beforeEach(() => vi.useFakeTimers());

  it.each([
    ['after its answer', false],
    ['before its answer', true],
  ])(
    'a local node whose id runs replays it instead of spawning (replay %s)',
    async (_, replayFirst) => {
      const t = setup({ replay: 'prompt $ ', replayFirst });
      const started = t.s.start();
      await flush();
      await started;
      expect(t.all()).toEqual(['pty_replay', 'pty_resize']);
      expect(t.written).toEqual(['prompt $ ']);
      expect(t.s.alive).toBe(true);
    },
  );

  // `listed`: the ids of the sessions that ran at the load (null: not known).
  it.each([
    [
      'a local node no listed session runs under spawns without asking',
      false,
      ['T2'],
      false,
      ['pty_spawn'],
    ],
    [
      'a local node whose id is listed is taken back',
      false,
      ['T1'],
      true,
      ['pty_replay', 'pty_resize'],
    ],
    ['without a list a local node asks first', false, null, true, ['pty_replay', 'pty_resize']],
    [
      'a recruit is taken back though the list lacks it',
      true,
      ['T2'],
      true,
      ['pty_replay', 'pty_resize'],
    ],
  ])('%s', async (_, attached, ids, running, calls) => {
    const t = setup({
      attached,
      listed: ids && new Set(ids),
      ...(running ? { replay: 'prompt $ ' } : {}),
    });
    const started = t.s.start();
    await flush();
    t.parsed.forEach((done) => done());
    await started;
    expect(t.all()).toEqual(calls);
  });

  it('output before the replay is in it and dropped; output after it is shown', async () => {
    const t = setup({ replay: 'old' });
    const started = t.s.start();
    expect(t.s.acceptsOutput()).toBe(false);
    await flush();
    await started;
    expect(t.s.acceptsOutput()).toBe(true);
  });

  it("answers to the replay's queries are held back until it is parsed", async () => {
    const t = setup({ replay: '\x1b[6n' });
    const started = t.s.start();
    await flush();
    await started;
    expect(t.s.replaying).toBe(true);
    t.parsed.forEach((done) => done());
    await flush();
    expect(t.s.replaying).toBe(false);
  });

  it.each([
    ['text', ''],
    ['bytes', new Uint8Array()],
  ])('an empty replay (%s) writes nothing and holds nothing back', async (_, replay) => {
    const t = setup({ replay });
    const started = t.s.start();
    await flush();
    await started;
    expect(t.written).toEqual([]);
    expect(t.s.replaying).toBe(false);
  });

  it('an end heard before the replay is written after it', async () => {
    const t = setup({ replay: 'last words' });
    const started = t.s.start();
    t.s.exited();
    expect(t.s.alive).toBe(true);
    await flush();
    await started;
    expect(t.written[0]).toBe('last words');
    expect(t.written[1]).toContain('[Prozess beendet]');
    expect(t.s.alive).toBe(false);
  });

  it('a replay that never comes stops holding output back after a while', async () => {
    const t = setup({ handlers: { pty_replay: () => true } });
    const started = t.s.start();
    await flush();
    expect(t.s.acceptsOutput()).toBe(false);
    await vi.advanceTimersByTimeAsync(REPLAY_WAIT_MS);
    await started;
    expect(t.s.acceptsOutput()).toBe(true);
    expect(t.names()).toEqual(['pty_resize']);
  });

  it('an attached node whose session has gone is shown as ended; a local one spawns', async () => {
    const gone = setup({ attached: true });
    await gone.s.start();
    expect([gone.names(), gone.s.alive]).toEqual([[], false]);
    const fresh = setup({
      handlers: {
        pty_replay: () => {
          throw new Error('older back end');
        },
      },
    });
    await fresh.s.start();
    expect([fresh.names(), fresh.s.alive]).toEqual([['pty_spawn'], true]);
  });

  it('a replay for a node that is not waiting for one is ignored', async () => {
    const t = setup();
    await t.s.start();
    t.s.replayed('stray');
    expect(t.written).toEqual([]);
  });

  it('teardown while a replay is awaited ends the wait', async () => {
    const t = setup({ handlers: { pty_replay: () => true } });
    const started = t.s.start();
    await flush();
    t.s.dispose();
    await started;
    expect(t.names()).toEqual(['pty_kill']);
  });
});

describe('drawing the screen again after the back end let output go', () => {
  beforeEach(() => vi.useFakeTimers());
  // Each replay comes as an event after its answer: timers must run for it.
  const settled = async (promise) => {
    for (let i = 0; i < 10; i++) await flush();
    await promise;
  };

  it('resets the screen, draws the replay, and holds output back only until then', async () => {
    const t = setup({ replay: 'whole screen' });
    await settled(t.s.start());
    t.written.length = 0;
    const done = t.s.resync();
    // What comes meanwhile is in the replay.
    expect(t.s.acceptsOutput()).toBe(false);
    await settled(done);
    expect(t.written).toEqual(['<reset>', 'whole screen']);
    expect(t.s.acceptsOutput()).toBe(true);
    expect(t.all()).toEqual(['pty_replay', 'pty_resize', 'pty_replay']);
  });

  it('a notice while a replay is awaited needs no second one: that replay holds the output', async () => {
    const t = setup({ replay: 'screen', replayFirst: true });
    const started = t.s.start();
    await t.s.resync();
    await started;
    expect(t.all()).toEqual(['pty_replay', 'pty_resize']);
    t.written.length = 0;
    const first = t.s.resync();
    await t.s.resync();
    await first;
    expect(t.written).toEqual(['<reset>', 'screen']);
    expect(t.all().filter((c) => c === 'pty_replay')).toHaveLength(2);
  });

  it('a terminal that has ended keeps its screen', async () => {
    const t = setup({ replay: 'screen', replayFirst: true });
    await t.s.start();
    t.written.length = 0;
    t.s.d.backend = commandsOver((cmd) => Promise.resolve(cmd === 'pty_replay' ? false : null));
    await t.s.resync();
    expect(t.written).toEqual([]);
    expect(t.s.acceptsOutput()).toBe(true);
  });

  it.each([
    ['its replay', 'screen'],
    ['none: the session left the table', undefined],
  ])('an end heard meanwhile is shown after it (%s)', async (_, replay) => {
    const t = setup({ replay: 'screen' });
    await settled(t.s.start());
    t.written.length = 0;
    if (replay === undefined)
      t.s.d.backend = commandsOver((cmd) => Promise.resolve(cmd === 'pty_replay' ? false : null));
    const done = t.s.resync();
    t.s.exited();
    expect(t.s.alive).toBe(true);
    await settled(done);
    expect(t.written.at(-1)).toContain('[Prozess beendet]');
    expect(t.written.filter((w) => w.includes('[Prozess beendet]'))).toHaveLength(1);
    expect(t.s.alive).toBe(false);
  });
});
