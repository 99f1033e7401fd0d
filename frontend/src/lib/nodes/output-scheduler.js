// Which terminal's output the page writes next. Every terminal's emulator parses on the page's
// one main thread, so a terminal that floods, writing piece after piece, would hold up the keys
// typed everywhere and the echo of every other terminal until its backlog was parsed.
//
// - Small output (an echo, a prompt, a status line: at most SMALL_OUTPUT waiting) goes in once
//   the task that brought it has ended, ahead of any flood.
// - Larger output takes one piece per turn of the event loop (a macrotask), so key events, the
//   back end's events and drawing are taken between any two pieces. Terminals waiting take
//   their turns in order; one typed into within INPUT_MS goes first. While no other terminal
//   waits and nobody types elsewhere, a flood's next piece follows its last at once, parsed in
//   the same time slice of the emulator's: a cat is drawn sooner, and in a terminal just typed
//   into the echo behind the flood arrives sooner. A piece a turn would give each frame one
//   piece and a whole redraw, and the echo of a key would wait for a frame per piece ahead.
// - While the user types into one terminal, the pieces of others take at most FLOOD_MS of
//   parsing in each FRAME_MS, all of them together; the rest of the frame is left to drawing,
//   input and its echo. Nobody typing, a flood takes what it needs.
// The scheduler only decides when; each terminal's TerminalOutput still writes its own output
// in order, one piece in its emulator at a time, and acknowledges what was parsed.

export const SMALL_OUTPUT = 4 << 10;
export const INPUT_MS = 250;
export const FLOOD_MS = 10;
export const FRAME_MS = 16;

// A turn of the event loop of its own: a message, which, unlike a timer, is never clamped.
function macrotask() {
  const g = globalThis;
  if (typeof g.MessageChannel !== 'function') return (fn) => g.setTimeout(fn, 0);
  const channel = new g.MessageChannel();
  const queue = [];
  channel.port1.onmessage = () => queue.shift()?.();
  return (fn) => {
    queue.push(fn);
    channel.port2.postMessage(0);
  };
}

/**
 * deps: {
 *   later(fn),                    // runs fn once the current task has ended
 *   post(fn),                     // runs fn in a later turn of the event loop
 *   setTimeout(fn, ms), now(),
 *   floodMs, frameMs,             // the share of each frame floods may take
 * }
 * A terminal (TerminalOutput) gives pending() (units waiting for the emulator), cost() (the
 * milliseconds its next piece is expected to parse), typedAt (when it was last typed into) and
 * flush() (writes its next piece).
 */
export class OutputScheduler {
  constructor(deps = {}) {
    const g = globalThis;
    this.d = {
      later: (fn) => g.queueMicrotask(fn),
      setTimeout: g.setTimeout.bind(g),
      now: () => g.performance?.now() ?? Date.now(),
      floodMs: FLOOD_MS,
      frameMs: FRAME_MS,
      ...deps,
      post: deps.post ?? macrotask(),
    };
    this.waiting = new Set(); // terminals with output and none in their emulator, in arrival order
    this.soonPosted = false;
    this.turnPosted = false;
    this.timer = false;
    this.typedAt = -Infinity; // when any terminal was last typed into
    this.typedLast = null; // the terminal typed into last
    this.frameStart = -Infinity;
    this.spent = 0; // parsing the floods were given in the current frame, in milliseconds
  }

  /** A terminal has output waiting and nothing in its emulator. */
  ready(out) {
    this.waiting.add(out);
    this.wake();
  }

  /** A terminal was typed into: its output goes first for a while. */
  typed(out) {
    out.typedAt = this.d.now();
    this.typedAt = out.typedAt;
    this.typedLast = out;
    if (this.waiting.has(out)) this.wake();
  }

  /**
   * Whether a terminal may write its next piece at once: no one else waits, and nobody types
   * into another terminal.
   */
  mayFollow(out) {
    const typingElsewhere = this.d.now() - this.typedAt < INPUT_MS && this.typedLast !== out;
    return !typingElsewhere && [...this.waiting].every((o) => o === out);
  }

  remove(out) {
    this.waiting.delete(out);
    if (this.typedLast === out) this.typedLast = null;
  }

  typedRecently(out, now) {
    return now - (out.typedAt ?? -Infinity) < INPUT_MS;
  }

  // How long the floods must wait for the next frame (0: they may go now).
  floodWait(now) {
    if (now - this.typedAt >= INPUT_MS || now - this.frameStart >= this.d.frameMs) return 0;
    return this.spent >= this.d.floodMs ? this.frameStart + this.d.frameMs - now : 0;
  }

  wake() {
    const list = [...this.waiting];
    if (!this.soonPosted && list.some((o) => o.pending() <= SMALL_OUTPUT)) {
      this.soonPosted = true;
      this.d.later(() => {
        this.soonPosted = false;
        this.writeSmall();
      });
    }
    const large = list.filter((o) => o.pending() > SMALL_OUTPUT);
    if (large.length === 0 || this.turnPosted) return;
    const now = this.d.now();
    const wait = large.some((o) => this.typedRecently(o, now)) ? 0 : this.floodWait(now);
    if (wait === 0) {
      this.turnPosted = true;
      this.d.post(() => {
        this.turnPosted = false;
        this.turn();
      });
    } else if (!this.timer) {
      this.timer = true;
      this.d.setTimeout(() => {
        this.timer = false;
        this.wake();
      }, wait);
    }
  }

  writeSmall() {
    for (const out of [...this.waiting]) {
      if (out.pending() > SMALL_OUTPUT) continue;
      this.waiting.delete(out);
      out.flush();
    }
  }

  // One piece of large output: a terminal typed into first, else the one waiting longest.
  turn() {
    const now = this.d.now();
    const large = [...this.waiting].filter((o) => o.pending() > SMALL_OUTPUT);
    let next = large.find((o) => this.typedRecently(o, now));
    if (!next && large.length > 0 && this.floodWait(now) === 0) {
      next = large[0];
      if (now - this.frameStart >= this.d.frameMs) {
        this.frameStart = now;
        this.spent = 0;
      }
      this.spent += next.cost();
    }
    if (next) {
      this.waiting.delete(next);
      next.flush();
    }
    if (this.waiting.size > 0) this.wake();
  }
}

let page = null;

/** The scheduler all terminals of the page share. */
export function pageScheduler() {
  page ??= new OutputScheduler();
  return page;
}
