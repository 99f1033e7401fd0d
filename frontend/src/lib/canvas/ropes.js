// Rope geometry: the four drawing styles and the hanging-rope simulation.

export const ROPE = Object.freeze({
  segments: 18,
  slack: 1.35,
  gravity: 2400,
  damping: 0.985,
  iterations: 14,
  timeStep: 1 / 60,
  restThreshold: 0.04,
});

export const nodeCentre = (n) => ({ x: n.x + n.width / 2, y: n.y + n.height / 2 });

/** The SVG path of a computed style ("straight", "curved", "avoidNodes"). */
export function stylePath(style, x1, y1, x2, y2) {
  const dx = x2 - x1;
  const dy = y2 - y1;
  if (style === 'curved' || (style === 'avoidNodes' && Math.abs(dx) >= Math.abs(dy))) {
    const t = Math.max(40, Math.abs(dx) * (style === 'curved' ? 0.5 : 0.4));
    return `M ${x1} ${y1} C ${x1 + t} ${y1}, ${x2 - t} ${y2}, ${x2} ${y2}`;
  }
  if (style === 'avoidNodes') {
    const t = Math.max(40, Math.abs(dy) * 0.4);
    return `M ${x1} ${y1} C ${x1} ${y1 + t}, ${x2} ${y2 - t}, ${x2} ${y2}`;
  }
  return `M ${x1} ${y1} L ${x2} ${y2}`;
}

const POINTS = ROPE.segments + 1;

/** Most steps one frame catches up on; a rope settled in one go takes at most this many. */
export const CATCH_UP_STEPS = 8;
export const SETTLE_STEPS = 900;

/**
 * Simulation steps for a frame at `now` (ms) after one at `last` (null: the first frame).
 * The step stays 1/60 s; a slow display (software rendering draws far below 60 frames a
 * second) catches up with a few steps per frame, so a rope rests after the same wall time
 * instead of swinging for many seconds of frames. Without motion it rests in one frame.
 */
export function stepsForFrame(now, last, still = false) {
  if (still) return SETTLE_STEPS;
  if (last === null || !(now > last)) return 1;
  const due = Math.round((now - last) / (ROPE.timeStep * 1000));
  return Math.max(1, Math.min(CATCH_UP_STEPS, due));
}

/** One hanging rope: fixed-size point arrays, no allocation per step. */
export class RopeSim {
  constructor(ax, ay, bx, by) {
    this.px = new Float64Array(POINTS);
    this.py = new Float64Array(POINTS);
    this.ox = new Float64Array(POINTS); // previous positions
    this.oy = new Float64Array(POINTS);
    this.sx = new Float64Array(POINTS); // positions at the start of a step
    this.sy = new Float64Array(POINTS);
    this.setEnds(ax, ay, bx, by);
    for (let i = 0; i < POINTS; i++) {
      const t = i / ROPE.segments;
      this.px[i] = this.ox[i] = ax + (bx - ax) * t;
      this.py[i] = this.oy[i] = ay + (by - ay) * t;
    }
  }

  setEnds(ax, ay, bx, by) {
    this.ax = ax;
    this.ay = ay;
    this.bx = bx;
    this.by = by;
  }

  /**
   * One step; answers whether the rope still moves. Motion is each point's displacement over
   * the whole step (integration, ends and constraints together): measured before gravity acts,
   * a new rope would count as resting after one frame, long before it has sagged.
   */
  step() {
    const { px, py, ox, oy, sx, sy } = this;
    const last = POINTS - 1;
    const g = ROPE.gravity * ROPE.timeStep * ROPE.timeStep;
    sx.set(px);
    sy.set(py);
    for (let i = 1; i < last; i++) {
      const vx = (px[i] - ox[i]) * ROPE.damping;
      const vy = (py[i] - oy[i]) * ROPE.damping;
      ox[i] = px[i];
      oy[i] = py[i];
      px[i] += vx;
      py[i] += vy + g;
    }
    px[0] = ox[0] = this.ax;
    py[0] = oy[0] = this.ay;
    px[last] = ox[last] = this.bx;
    py[last] = oy[last] = this.by;
    const ex = this.bx - this.ax;
    const ey = this.by - this.ay;
    const rest = (Math.sqrt(ex * ex + ey * ey) * ROPE.slack) / ROPE.segments;
    for (let it = 0; it < ROPE.iterations; it++) {
      for (let k = 0; k < ROPE.segments; k++) {
        const dx = px[k + 1] - px[k];
        const dy = py[k + 1] - py[k];
        const len = Math.sqrt(dx * dx + dy * dy) || 0.0001;
        const s = (len - rest) / len;
        if (k === 0) {
          px[k + 1] -= dx * s;
          py[k + 1] -= dy * s;
        } else if (k + 1 === last) {
          px[k] += dx * s;
          py[k] += dy * s;
        } else {
          px[k] += (dx * s) / 2;
          py[k] += (dy * s) / 2;
          px[k + 1] -= (dx * s) / 2;
          py[k + 1] -= (dy * s) / 2;
        }
      }
    }
    let motion = 0;
    for (let i = 0; i < POINTS; i++) motion += Math.abs(px[i] - sx[i]) + Math.abs(py[i] - sy[i]);
    return motion > ROPE.restThreshold * POINTS;
  }

  /** M first point, a Q per inner point towards the next midpoint, L last point; one decimal. */
  path() {
    const { px, py } = this;
    const f = (v) => v.toFixed(1);
    const last = POINTS - 1;
    let d = `M ${f(px[0])} ${f(py[0])}`;
    for (let i = 1; i < last; i++) {
      d += ` Q ${f(px[i])} ${f(py[i])} ${f((px[i] + px[i + 1]) / 2)} ${f((py[i] + py[i + 1]) / 2)}`;
    }
    return d + ` L ${f(px[last])} ${f(py[last])}`;
  }

  /** Largest downward distance of a point below the straight line between the ends (tests, bench). */
  sag() {
    let m = 0;
    for (let i = 0; i < POINTS; i++) {
      const t = i / ROPE.segments;
      m = Math.max(m, this.py[i] - (this.ay + (this.by - this.ay) * t));
    }
    return m;
  }
}
