// The back-end side of one terminal node: spawn, replay, exit and restart. Kept apart from the
// component so the ordering rules can be tested without an emulator.
import { EXIT_LINE } from './terminal-options.js';
/** @import { Backend } from '$lib/backend/api.js' */

// How long a restart waits for the old process's "pty:exit". The back end only spawns once the
// old session has left its table, which its reader reports through that event.
export const RESTART_EXIT_WAIT_MS = 5000;
// How long taking a session back waits for its "pty:replay", which the back end sends at once;
// past it the live output is shown as it comes.
export const REPLAY_WAIT_MS = 5000;

/**
 * deps: {
 *   id, attached: () => bool, spawnArgs: () => ({name, command, roleId}),
 *   backend (the commands of backend/api.js: ptyReplay, ptySpawn, ptyResize, ptyKill),
 *   log(step, error),
 *   term: { write(text), replay(text) -> Promise (parsed), reset() -> maybe a Promise,
 *           size() -> {rows, cols} },
 *   onAlive(bool), onSpawned() (a new process runs under the id), setTimeout, clearTimeout,
 *   beforeSpawn() -> Promise (what must hold before a mounted node's process starts),
 *   listed() -> Set<string> | null (the ids of the sessions that ran when the workspace was
 *   loaded; null: not known)
 * }
 *
 * Taking a running session back (a page loaded again, an attached node): "pty_replay" asks the
 * back end to send everything the session's page was sent as one "pty:replay", in line with its
 * "pty:output" events. Output that arrives before the replay is in it and is dropped
 * (`acceptsOutput`); output after it is new. While the emulator parses the replay, the answers
 * it gives to the queries in it are old and must not reach the program (`replaying`).
 */
export class TerminalSession {
  constructor(deps) {
    /** @type {{ backend: Backend, setTimeout: Function, clearTimeout: Function } & Record<string, any>} */
    this.d = {
      setTimeout: globalThis.setTimeout.bind(globalThis),
      clearTimeout: globalThis.clearTimeout.bind(globalThis),
      ...deps,
    };
    this.alive = true;
    this.busy = false;
    this.disposed = false;
    this.exitWaiter = null;
    this.replayWaiter = null; // while a replay is awaited
    this.replaying = false; // while the emulator parses one
    this.exitAfterReplay = false;
    this.resyncing = false; // while the screen is drawn again from the replay (resync)
    this.replayWritten = null;
    this.resyncAgain = false;
  }

  setAlive(v) {
    this.alive = v;
    this.d.onAlive?.(v);
  }

  /**
   * Mount: a session running under the node's id (a page loaded again, an attached node) is
   * taken back and gets the emulator's size; a local node without one spawns.
   */
  async start() {
    const { rows, cols } = this.d.term.size();
    // A local node under an id no session had at the load has nothing to take back (every
    // node at a program's start): it spawns without the round trip of asking. Only its own
    // node starts a local session, and a recruit comes after the list.
    const listed = this.d.attached() ? null : this.d.listed?.();
    if ((!listed || listed.has(this.d.id)) && (await this.takeBack())) {
      if (!this.disposed)
        this.d.backend.ptyResize({ terminalId: this.d.id, rows, cols }).catch(() => {});
      return;
    }
    if (this.disposed) return;
    if (this.d.attached()) {
      // A recruit that ended before its node came: nothing runs, and nothing is to be started.
      this.setAlive(false);
      return;
    }
    // A restored node's start command may reach for its roped peers at once.
    await this.d.beforeSpawn?.();
    if (this.disposed) return;
    try {
      await this.spawn();
    } catch (e) {
      this.d.log('pty_spawn', e);
    }
  }

  /** Whether a "pty:output" for this terminal is to be shown (false while a replay is awaited). */
  acceptsOutput() {
    return !this.replayWaiter && !this.resyncing;
  }

  /**
   * "pty:dropped": the back end let some of this terminal's output go (too much waited for a
   * page that fetched too slowly). The screen is drawn again from the terminal's replay, which
   * holds that output; what arrives meanwhile is in it too. A terminal that has ended has no
   * replay: its screen stays as it is.
   */
  async resync() {
    // A replay awaited now was asked for after the output went, so it holds it.
    if (this.disposed || this.replayWaiter) return;
    if (this.resyncing) {
      this.resyncAgain = true;
      return;
    }
    this.resyncing = true;
    try {
      do {
        this.resyncAgain = false;
        this.replayWritten = null;
        await this.takeBack();
        // Output is shown again once the replay is in the emulator's queue, behind it.
        await this.replayWritten;
      } while (this.resyncAgain && !this.disposed);
    } catch (e) {
      this.d.log('terminal resync', e);
    } finally {
      this.resyncing = false;
      // Its end, heard meanwhile, goes after the replay.
      if (this.exitAfterReplay && !this.disposed) {
        this.exitAfterReplay = false;
        this.exited();
      }
    }
  }

  /** Asks for the replay and waits until it is written. False when no session runs. */
  async takeBack() {
    const waiter = {};
    const arrived = new Promise((resolve) => (waiter.resolve = resolve));
    waiter.timer = this.d.setTimeout(() => waiter.resolve(), REPLAY_WAIT_MS);
    this.replayWaiter = waiter;
    let live;
    try {
      live = (await this.d.backend.ptyReplay({ terminalId: this.d.id })) === true;
    } catch {
      live = false; // an older back end, or none: the node starts as it would without one
    }
    if (live && !this.disposed) await arrived;
    this.d.clearTimeout(waiter.timer);
    if (this.replayWaiter === waiter) this.replayWaiter = null;
    if (!live) {
      // An end heard meanwhile was an earlier session's, unless this one is being drawn again.
      if (!this.resyncing) this.exitAfterReplay = false;
      return false;
    }
    if (this.exitAfterReplay && !this.resyncing) {
      this.exitAfterReplay = false;
      this.exited();
    }
    return true;
  }

  /** "pty:replay" for this terminal (bytes or text): written only when one is awaited. */
  replayed(text) {
    const waiter = this.replayWaiter;
    if (!waiter || this.disposed) return;
    this.replayWaiter = null;
    if (!(typeof text === 'string' || text instanceof Uint8Array) || text.length === 0) {
      waiter.resolve();
      return;
    }
    this.replaying = true;
    // Drawn again (resync): the old screen goes first, once the replay that replaces it is here.
    const cleared = this.resyncing ? Promise.resolve(this.d.term.reset()) : Promise.resolve();
    this.replayWritten = cleared.then(() => {
      Promise.resolve(this.d.term.replay(text)).finally(() => {
        this.replaying = false;
      });
    });
    waiter.resolve();
  }

  async spawn() {
    const { rows, cols } = this.d.term.size();
    const { name, command, roleId } = this.d.spawnArgs();
    try {
      await this.d.backend.ptySpawn({
        terminalId: this.d.id,
        name,
        command: command ? command : null,
        rows,
        cols,
        ...(roleId ? { roleId } : {}),
      });
    } catch (e) {
      // No session exists now; a restart may spawn at once.
      this.setAlive(false);
      throw e;
    }
    this.d.onSpawned?.();
  }

  /** "pty:exit" for this terminal. */
  exited() {
    if (this.replayWaiter || this.resyncing) {
      // The session ended between being found and its replay: the end line goes after it.
      this.exitAfterReplay = true;
      return;
    }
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
      this.exitWaiter = {
        resolve: () => {
          this.d.clearTimeout(timer);
          resolve();
        },
      };
    });
  }

  /** "Neu starten". Returns whether a restart ran (a press while one runs is ignored). */
  async restart() {
    if (this.busy || this.disposed) return false;
    this.busy = true;
    try {
      if (this.d.attached()) {
        await this.d.term.reset();
        if (!(await this.takeBack()) && !this.disposed) this.setAlive(false);
      } else {
        if (this.alive) {
          const gone = this.waitForExit();
          this.d.backend.ptyKill({ terminalId: this.d.id }).catch(() => {});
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
    this.replayWaiter?.resolve();
    this.d.backend.ptyKill({ terminalId: this.d.id }).catch(() => {});
  }
}
