// The way from the back end's output events into one emulator: few large writes, flow control
// by acknowledgement, nothing ever dropped.
//
// - Output that arrives while the emulator is idle waits for the next frame; everything that
//   arrives until then (or while the emulator parses) is joined into one `write`: the emulator
//   parses one big string much faster than many small ones.
// - Only one write is in the emulator at a time, so its own write buffer never grows to the
//   size at which it starts discarding data; the rest waits here, in order.
// - When the emulator has parsed a write, the output part of it is acknowledged to the back end
//   (`ack(length)`, in string length units). The back end stops reading the terminal's pty while
//   the page is far behind, so the program in it slows down instead of output piling up.
// - Off-screen terminals keep parsing (the emulator only skips drawing what is not visible), so
//   they never hold their program back for long. While the whole window is hidden, animation
//   frames stop; a timer takes their place so acknowledgements keep flowing.

const FRAME_FALLBACK_MS = 100;
// Largest single write: the emulator parses a write in one go, so this bounds how long input
// and drawing wait behind output, and how long the back end waits for an acknowledgement.
export const MAX_WRITE = 1 << 20;

/**
 * deps: {
 *   write(text, done),            // the emulator's write with its parsed callback
 *   ack(length),                  // tells the back end how much output was parsed
 *   requestFrame(fn), setTimeout(fn, ms),
 * }
 */
export class TerminalOutput {
  constructor(deps) {
    const g = globalThis;
    this.d = {
      requestFrame: g.requestAnimationFrame ? g.requestAnimationFrame.bind(g) : (fn) => g.setTimeout(fn, 16),
      setTimeout: g.setTimeout.bind(g),
      ...deps,
    };
    this.parts = []; // [text, acknowledged] in order
    this.writing = false;
    this.scheduled = false;
    this.disposed = false;
    this.idleWaiters = []; // [units queued when asked, resolve]
    this.queued = 0; // string units ever queued
    this.parsed = 0; // string units the emulator has parsed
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
    if (this.disposed || typeof text !== 'string' || text === '') return;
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

  schedule() {
    if (this.scheduled || this.writing || this.disposed) return;
    this.scheduled = true;
    let ran = false;
    const run = () => {
      if (ran) return;
      ran = true;
      this.scheduled = false;
      this.flush();
    };
    // Frames stop while the window is hidden or minimised; the timer keeps output (and its
    // acknowledgements) moving then.
    this.d.requestFrame(run);
    this.d.setTimeout(run, FRAME_FALLBACK_MS);
  }

  flush() {
    if (this.writing || this.disposed || this.parts.length === 0) return;
    // Up to MAX_WRITE from the front of the queue; a part cut short keeps its rest in front.
    const pieces = [];
    let size = 0;
    let length = 0;
    while (this.parts.length > 0 && size < MAX_WRITE) {
      const [text, acknowledged] = this.parts[0];
      const take = Math.min(text.length, MAX_WRITE - size);
      if (take === text.length) this.parts.shift();
      else this.parts[0] = [text.slice(take), acknowledged];
      const piece = take === text.length ? text : text.slice(0, take);
      pieces.push(piece);
      size += take;
      if (acknowledged) length += take;
    }
    this.writing = true;
    this.d.write(pieces.length === 1 ? pieces[0] : pieces.join(''), () => {
      this.writing = false;
      if (this.disposed) return;
      this.parsed += size;
      if (length > 0) this.d.ack(length);
      this.wakeIdle();
      // What arrived while the emulator parsed is already one large piece: write it at once
      // rather than leaving the emulator idle until the next frame.
      if (this.parts.length > 0) this.flush();
    });
  }

  wakeIdle(all = false) {
    const ready = this.idleWaiters.filter(([target]) => all || target <= this.parsed);
    this.idleWaiters = this.idleWaiters.filter((w) => !ready.includes(w));
    for (const [, done] of ready) done();
  }

  dispose() {
    this.disposed = true;
    this.parts = [];
    this.wakeIdle(true);
  }
}
