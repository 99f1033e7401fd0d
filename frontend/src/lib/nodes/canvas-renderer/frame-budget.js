// How many terminals' canvases draw in one frame, and how often while many do.

// A terminal that drew within this long counts as drawing lately.
const ACTIVE_MS = 1000;
export const FRAME_DRAWS = 8;

// How many terminals draw in one frame. WebKit paints each frame's changed rectangles one by
// one, but more than ten of them (or ones covering a quarter of their bounds) make it paint the
// rectangle around them all: with thirty agents redrawing a status line, every frame repainted
// the whole canvas, every node's shadow and chrome included (81 % of a core against 40 % with
// this). So past `limit` terminals in a frame the rest wait, and each frame's first places go
// to those that have waited longest. A waiter that did not come for its place (its node left
// the view and stopped drawing) is let go, so it does not hold a place for ever.
export class FrameBudget {
  constructor(limit, frameOf) {
    this.limit = limit;
    this.frameOf = frameOf;
    this.frame = undefined;
    this.frames = 0;
    this.drawn = 0;
    this.waiters = new Map(); // who -> the frame it began to wait in
    this.reserved = new Set(); // this frame's places kept for the longest waiters
    this.recent = new Map(); // who -> when it last drew
    this.active = 0; // how many drew in the last ACTIVE_MS, as of this frame
  }

  /** More terminals have been drawing lately than one frame takes. */
  crowded() {
    return this.active > this.limit;
  }

  admit(who, now = 0) {
    const frame = this.frameOf();
    if (frame !== this.frame) this.nextFrame(frame, now);
    if (
      this.reserved.delete(who) ||
      (!this.waiters.has(who) && this.drawn + this.reserved.size < this.limit)
    ) {
      this.waiters.delete(who);
      this.recent.set(who, now);
      this.drawn++;
      return true;
    }
    if (!this.waiters.has(who)) this.waiters.set(who, this.frames);
    return false;
  }

  nextFrame(frame, now) {
    for (const who of this.reserved) this.waiters.delete(who);
    this.active = 0;
    for (const [who, at] of this.recent) {
      if (now - at > ACTIVE_MS) this.recent.delete(who);
      else this.active++;
    }
    this.frame = frame;
    this.frames++;
    this.drawn = 0;
    const longest = [...this.waiters].sort((x, y) => x[1] - y[1]).slice(0, this.limit);
    this.reserved = new Set(longest.map(([who]) => who));
  }

  forget(who) {
    this.waiters.delete(who);
    this.reserved.delete(who);
    this.recent.delete(who);
  }
}

// One frame's draws share document.timeline's time, which holds still for the whole frame.
export const frameBudget = new FrameBudget(
  FRAME_DRAWS,
  () => globalThis.document?.timeline?.currentTime ?? performance.now(),
);
