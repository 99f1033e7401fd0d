// How many terminals' canvases draw in one frame, and how often while many do.

// A terminal that drew within this long counts as drawing lately.
const ACTIVE_MS = 1000;
export const FRAME_DRAWS = 8;
// A terminal that changes every frame draws at most this often; while more terminals draw than
// FRAME_DRAWS, those without the keys at most every CROWDED_FRAME_MS.
export const MIN_FRAME_MS = 40;
export const CROWDED_FRAME_MS = 200;
const FRAME_RATE = 60;

// How many terminals draw in one frame. WebKit paints each frame's changed rectangles one by
// one, but more than ten of them, or ones covering a quarter of the rectangle around them all,
// make it paint that rectangle whole: every node between them, its shadow and chrome included.
// Two terminals drawn in one frame mostly cover a quarter of their bounds: with twelve agents
// the web process took 70 % of a core drawing two a frame, 52 % drawing one a frame. So the draws are spread
// over the frames, as few a frame as the terminals' pace allows (`spread`: one a frame for
// twelve crowded agents, three for thirty), at most `limit`; past that the rest wait, and
// each frame's first places go to those that have waited longest. A waiter that did not come
// for its place (its node left the view and stopped drawing) is let go, so it does not hold a
// place for ever.
export class FrameBudget {
  constructor(limit, frameOf, spread = false) {
    this.limit = limit;
    this.frameOf = frameOf;
    this.spread = spread;
    this.places = limit; // of this frame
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

  /** Whether `who` may draw in this frame; an `urgent` one (typed into) always may. */
  admit(who, now = 0, urgent = false) {
    const frame = this.frameOf();
    if (frame !== this.frame) this.nextFrame(frame, now);
    if (
      urgent ||
      this.reserved.delete(who) ||
      (!this.waiters.has(who) && this.drawn + this.reserved.size < this.places)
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
    this.places = this.limit;
    if (this.spread) {
      const pace = this.crowded() ? CROWDED_FRAME_MS : MIN_FRAME_MS;
      const perFrame = Math.ceil((this.active * 1000) / pace / FRAME_RATE);
      this.places = Math.max(1, Math.min(this.limit, perFrame));
    }
    const longest = [...this.waiters].sort((x, y) => x[1] - y[1]).slice(0, this.places);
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
  true,
);
