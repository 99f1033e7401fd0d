import { beforeEach, describe, expect, it, vi } from 'vitest';
import { RESTART_EXIT_WAIT_MS, TerminalSession } from './terminal-session.js';

function setup({ attached = false, handlers = {} } = {}) {
  const calls = [];
  const logs = [];
  const written = [];
  const s = new TerminalSession({
    id: 'T1',
    attached: () => attached,
    spawnArgs: () => ({ name: 'Shell', command: '' }),
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      const h = handlers[cmd];
      return h ? Promise.resolve().then(() => h(args)) : Promise.resolve(null);
    },
    log: (step, e) => logs.push([step, String(e?.message ?? e)]),
    term: { write: (t) => written.push(t), reset: () => written.push('<reset>'), size: () => ({ rows: 24, cols: 80 }) },
  });
  return { s, calls, logs, written, names: () => calls.map((c) => c[0]) };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('TerminalSession', () => {
  beforeEach(() => vi.useFakeTimers());

  it('a local node spawns with its size and a null command', async () => {
    const t = setup();
    await t.s.start();
    expect(t.calls).toEqual([['pty_spawn', { terminalId: 'T1', name: 'Shell', command: null, rows: 24, cols: 80 }]]);
  });

  it('a failed spawn is logged and leaves the node without a process', async () => {
    const t = setup({ handlers: { pty_spawn: () => { throw new Error('no shell'); } } });
    await t.s.start();
    expect(t.logs).toEqual([['pty_spawn', 'no shell']]);
    expect(t.s.alive).toBe(false);
  });

  it('an attached node replays its scrollback, then sends its size', async () => {
    const t = setup({ attached: true, handlers: { pty_get_scrollback: () => 'old output' } });
    await t.s.start();
    expect(t.names()).toEqual(['pty_get_scrollback', 'pty_resize']);
    expect(t.written).toEqual(['old output']);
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

  it('an attached restart replays the scrollback and kills nothing', async () => {
    const t = setup({ attached: true, handlers: { pty_get_scrollback: () => 'again' } });
    await t.s.start();
    await t.s.restart();
    expect(t.names()).toEqual(['pty_get_scrollback', 'pty_resize', 'pty_get_scrollback']);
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
