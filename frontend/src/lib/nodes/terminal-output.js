// The way from the back end's output events into one emulator: writes the emulator can yield
// between, flow control by acknowledgement, nothing ever dropped.
//
// - Output comes as bytes (a Uint8Array, UTF-8 the emulator decodes itself, a character cut
//   between two writes included) or as text; lengths are bytes or string units accordingly.
// - Output is written once the task that brought it has ended: the back end sends the events
//   of all terminals in batches (at most about 30 a second), so everything one batch holds for
//   a terminal is joined into one write (the emulator parses one big string much faster than
//   many small ones), and every terminal then draws in the same frame. No animation frame is
//   asked for here: under software rendering each frame costs the web process and the window
//   about two milliseconds whatever it draws, and the emulator asks for the one it draws in.
// - The emulator parses a write in one go and only yields (to input, timers and drawing)
//   between writes. So a write is about PIECE_MS of parsing at the rate this terminal's output
//   was last parsed: a flood of tiny lines parses several times slower than plain text, and a
//   fixed size would block the page for a tenth of a second. When the next piece goes in is up
//   to the page's OutputScheduler, which all terminals share: from inside the emulator's
//   callback, where the emulator parses it in the same task as the last, only while nothing
//   else waits for the page.
// - Only one piece is in the emulator at a time, so its own write buffer never grows to the
//   size at which it starts discarding data; the rest waits here, in order.
// - Parsed output is acknowledged to the back end (`ack(length)`, in the units it came in),
//   which stops reading the terminal's pty while the page is far behind, so the program in it
//   slows down instead of output piling up. Its bound is about 40 ms of this page's drain
//   rate, measured from these acknowledgements, so a flood acknowledges every ACK_EAGER: far
//   below the smallest bound (64 KiB), or the back end would wait for an acknowledgement the
//   page holds back, and the page would have less left to parse when new output sets off.
//   Smaller amounts wait up to ACK_DELAY_MS and go together: a status line redrawn ten times a
//   second needs no ten round trips to the back end. The first goes at once (acknowledge).
// - Off-screen terminals keep parsing (the emulator only skips drawing what is not visible), so
//   they never hold their program back for long, hidden window or not.

import { OutputScheduler } from './output-scheduler.js';

export const PIECE_MS = 6;
export const MIN_PIECE = 8 << 10;
export const MAX_PIECE = 256 << 10;
export const FIRST_PIECE = 64 << 10;
export const ACK_EAGER = 16 << 10;
export const ACK_DELAY_MS = 500;

/**
 * deps: {
 *   write(text, done),            // the emulator's write with its parsed callback
 *   ack(length),                  // tells the back end how much output was parsed
 *   later(fn),                    // runs fn once the current task has ended
 *   post(fn),                     // runs fn in a later turn of the event loop
 *   setTimeout(fn, ms), clearTimeout(id), now(),
 *   scheduler,                    // the page's OutputScheduler; alone, one of its own
 * }
 */
const utf8 = new TextEncoder();

// One write of the pieces: text joined as text; bytes, with any text among them as UTF-8.
function join(pieces) {
  if (pieces.length === 1) return pieces[0];
  if (pieces.every((p) => typeof p === 'string')) return pieces.join('');
  const parts = pieces.map((p) => (typeof p === 'string' ? utf8.encode(p) : p));
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export class TerminalOutput {
  constructor(deps) {
    const g = globalThis;
    this.d = {
      later: (fn) => g.queueMicrotask(fn),
      setTimeout: g.setTimeout.bind(g),
      clearTimeout: g.clearTimeout.bind(g),
      now: () => g.performance?.now() ?? Date.now(),
      ...deps,
    };
    // Alone, a terminal has no one to leave its frames to.
    this.scheduler = this.d.scheduler ?? new OutputScheduler({ ...this.d, floodMs: Infinity });
    this.typedAt = -Infinity;
    this.inEmulator = 0; // string units of the piece being parsed
    this.parts = []; // [text, acknowledged] in order
    this.writing = false;
    this.disposed = false;
    this.idleWaiters = []; // [units queued when asked, resolve]
    this.queued = 0; // string units ever queued
    this.parsed = 0; // string units the emulator has parsed
    this.rate = FIRST_PIECE / PIECE_MS; // units parsed per millisecond, smoothed
    this.unacked = 0; // parsed output not yet acknowledged
    this.acked = false; // whether anything was acknowledged yet
    this.ackTimer = null;
  }

  /** Output from the back end: written, then acknowledged. */
  output(text) {
    this.queue(text, true);
  }

  /** Text of the page's own (the end line, a replayed scrollback): written in order, not acknowledged. */
  local(text) {
    this.queue(text, false);
  }

  queue(text, acknowledged) {
    if (
      this.disposed ||
      !(typeof text === 'string' || text instanceof Uint8Array) ||
      text.length === 0
    )
      return;
    this.parts.push([text, acknowledged]);
    this.queued += text.length;
    this.schedule();
  }

  /**
   * Resolves once everything queued so far has been parsed. Output queued later is not waited
   * for: under steady output the queue never empties, and a restart would wait forever.
   */
  idle() {
    if (this.parsed >= this.queued) return Promise.resolve();
    const target = this.queued;
    return new Promise((done) => this.idleWaiters.push([target, done]));
  }

  /** How much the next write takes: about PIECE_MS of parsing. */
  pieceSize() {
    return Math.max(MIN_PIECE, Math.min(MAX_PIECE, Math.round(this.rate * PIECE_MS)));
  }

  /** Units waiting for the emulator. */
  pending() {
    return this.queued - this.parsed - this.inEmulator;
  }

  /** Milliseconds the next piece is expected to take. */
  cost() {
    return Math.min(this.pending(), this.pieceSize()) / this.rate;
  }

  /** The user typed into this terminal: its output goes ahead of others' floods for a while. */
  typed() {
    if (!this.disposed) this.scheduler.typed(this);
  }

  schedule() {
    if (this.writing || this.disposed || this.parts.length === 0) return;
    this.scheduler.ready(this);
  }

  flush() {
    if (this.writing || this.disposed || this.parts.length === 0) return;
    // One piece from the front of the queue; a part cut short keeps its rest in front.
    const limit = this.pieceSize();
    const pieces = [];
    let size = 0;
    let length = 0;
    while (this.parts.length > 0 && size < limit) {
      const [text, acknowledged] = this.parts[0];
      const take = Math.min(text.length, limit - size);
      // Views on the same bytes, not copies: a flood's answer is cut into many pieces.
      const cut = (from, to) =>
        typeof text === 'string' ? text.slice(from, to) : text.subarray(from, to);
      if (take === text.length) this.parts.shift();
      else this.parts[0] = [cut(take), acknowledged];
      pieces.push(take === text.length ? text : cut(0, take));
      size += take;
      if (acknowledged) length += take;
    }
    this.writing = true;
    this.inEmulator = size;
    const began = this.d.now();
    this.d.write(join(pieces), () => {
      this.writing = false;
      this.inEmulator = 0;
      if (this.disposed) return;
      this.learn(size, this.d.now() - began);
      this.parsed += size;
      this.acknowledge(length);
      this.wakeIdle();
      // No other terminal waiting and nobody typing elsewhere, the next piece goes in at once,
      // and the emulator parses it in the same time slice; else it waits for its turn.
      if (this.parts.length > 0 && this.scheduler.mayFollow(this)) this.flush();
      else this.schedule();
    });
  }

  // Pieces too small to time (a status line) say nothing about the rate.
  learn(size, ms) {
    if (size < MIN_PIECE || !(ms > 0)) return;
    const rate = size / ms;
    this.rate = this.rate * 0.7 + rate * 0.3;
  }

  acknowledge(length) {
    if (length <= 0) return;
    this.unacked += length;
    // The first acknowledgement makes this page the one the back end waits for: until it
    // comes, a program that floods (a `yes` right after the first prompt) runs free, and the
    // megabytes it sends are never counted as owed.
    if (this.unacked >= ACK_EAGER || !this.acked) {
      this.acked = true;
      this.sendAck();
      return;
    }
    if (this.ackTimer === null)
      this.ackTimer = this.d.setTimeout(() => this.sendAck(), ACK_DELAY_MS);
  }

  sendAck() {
    if (this.ackTimer !== null) this.d.clearTimeout(this.ackTimer);
    this.ackTimer = null;
    const n = this.unacked;
    this.unacked = 0;
    if (n > 0 && !this.disposed) this.d.ack(n);
  }

  wakeIdle(all = false) {
    const ready = this.idleWaiters.filter(([target]) => all || target <= this.parsed);
    this.idleWaiters = this.idleWaiters.filter((w) => !ready.includes(w));
    for (const [, done] of ready) done();
  }

  dispose() {
    if (this.ackTimer !== null) this.d.clearTimeout(this.ackTimer);
    this.ackTimer = null;
    this.disposed = true;
    this.scheduler.remove(this);
    this.parts = [];
    this.wakeIdle(true);
  }
}
