// The back-end side of one terminal node: spawn, replay, exit and restart. Kept apart from the
// component so the ordering rules can be tested without an emulator.
import { COMMANDS } from '$lib/backend/api.js';
import { EXIT_LINE } from './terminal-options.js';

// How long a restart waits for the old process's "pty:exit". The back end only spawns once the
// old session has left its table, which its reader reports through that event.
export const RESTART_EXIT_WAIT_MS = 5000;

/**
 * deps: {
 *   id, attached: () => bool, spawnArgs: () => ({name, command, roleId}),
 *   invoke(cmd, args) -> Promise, log(step, error),
 *   term: { write(text), reset() -> maybe a Promise, size() -> {rows, cols} },
 *   onAlive(bool), setTimeout, clearTimeout
 * }
 */
export class TerminalSession {
  constructor(deps) {
    this.d = { setTimeout: globalThis.setTimeout.bind(globalThis), clearTimeout: globalThis.clearTimeout.bind(globalThis), ...deps };
    this.alive = true;
    this.busy = false;
    this.disposed = false;
    this.exitWaiter = null;
  }

  setAlive(v) {
    this.alive = v;
    this.d.onAlive?.(v);
  }

  /** Mount: attached nodes replay their scrollback and send their size; local nodes spawn. */
  async start() {
    const { rows, cols } = this.d.term.size();
    if (this.d.attached()) {
      await this.replay();
      if (this.disposed) return;
      this.d.invoke(COMMANDS.ptyResize, { terminalId: this.d.id, rows, cols }).catch(() => {});
      return;
    }
    try {
      await this.spawn();
    } catch (e) {
      this.d.log('pty_spawn', e);
    }
  }

  async spawn() {
    const { rows, cols } = this.d.term.size();
    const { name, command, roleId } = this.d.spawnArgs();
    try {
      await this.d.invoke(COMMANDS.ptySpawn, {
        terminalId: this.d.id, name, command: command ? command : null, rows, cols, ...(roleId ? { roleId } : {}),
      });
    } catch (e) {
      // No session exists now; a restart may spawn at once.
      this.setAlive(false);
      throw e;
    }
  }

  async replay() {
    try {
      const text = await this.d.invoke(COMMANDS.ptyGetScrollback, { terminalId: this.d.id });
      if (!this.disposed && typeof text === 'string' && text !== '') this.d.term.write(text);
    } catch {
      // The emulator stays empty; the live output still follows.
    }
  }

  /** "pty:exit" for this terminal. */
  exited() {
    this.setAlive(false);
    this.d.term.write(EXIT_LINE);
    const w = this.exitWaiter;
    this.exitWaiter = null;
    w?.resolve();
  }

  waitForExit() {
    return new Promise((resolve, reject) => {
      const timer = this.d.setTimeout(() => {
        this.exitWaiter = null;
        reject(new Error('the old terminal process did not end'));
      }, RESTART_EXIT_WAIT_MS);
      this.exitWaiter = { resolve: () => { this.d.clearTimeout(timer); resolve(); } };
    });
  }

  /** "Neu starten". Returns whether a restart ran (a press while one runs is ignored). */
  async restart() {
    if (this.busy || this.disposed) return false;
    this.busy = true;
    try {
      if (this.d.attached()) {
        await this.d.term.reset();
        await this.replay();
      } else {
        if (this.alive) {
          const gone = this.waitForExit();
          this.d.invoke(COMMANDS.ptyKill, { terminalId: this.d.id }).catch(() => {});
          await gone;
        }
        if (this.disposed) return true;
        await this.d.term.reset();
        this.setAlive(true);
        await this.spawn();
      }
    } catch (e) {
      this.d.log('terminal reload', e);
    } finally {
      this.busy = false;
    }
    return true;
  }

  /** Teardown: the process ends with its node. */
  dispose() {
    this.disposed = true;
    this.exitWaiter?.resolve(); // a restart waiting for the old process just ends
    this.d.invoke(COMMANDS.ptyKill, { terminalId: this.d.id }).catch(() => {});
  }
}
