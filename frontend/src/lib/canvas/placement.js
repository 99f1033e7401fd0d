// Where a node added without a point goes: inside the part of the view that no panel covers,
// clear of the nodes already there; when the view has no room left, the nearest free place
// beside it (the canvas then brings it into view). All rectangles are {x, y, width, height} in
// world coordinates.

export const NODE_GAP = 24;
export const CASCADE_STEP = 28;
const CASCADE_STEPS = 6;
// Nodes this far beyond the view are not considered: a big canvas costs nothing extra here.
const NEAR = 4000;

const overlaps = (a, b, gap) =>
  a.x < b.x + b.width + gap &&
  b.x < a.x + a.width + gap &&
  a.y < b.y + b.height + gap &&
  b.y < a.y + a.height + gap;

// How far a rectangle stands outside the clear area (0 when inside, as far as its size allows).
function distanceOutside(r, clear) {
  const w = Math.min(r.width, clear.width);
  const h = Math.min(r.height, clear.height);
  const dx = Math.max(0, clear.x - r.x, r.x + w - (clear.x + clear.width));
  const dy = Math.max(0, clear.y - r.y, r.y + h - (clear.y + clear.height));
  return Math.hypot(dx, dy);
}

/**
 * A place for a node of `size` {width, height}. `clear`: the view less the panels; `taken`: the
 * nodes' rectangles; `count`: the nodes on the canvas (the cascade step of the last resort).
 * Returns {x, y, inView}: inView is false when the place lies beside the view.
 */
export function findPlace(size, clear, taken, count = 0, gap = NODE_GAP) {
  const { width, height } = size;
  const area = {
    x: clear.x - NEAR,
    y: clear.y - NEAR,
    width: clear.width + 2 * NEAR,
    height: clear.height + 2 * NEAR,
  };
  const near = taken.filter((r) => overlaps(r, area, 0));
  // Where a free place can begin: the clear area's edge, or just past a node's edge.
  const xs = new Set([clear.x]);
  const ys = new Set([clear.y]);
  for (const r of near) {
    xs.add(r.x + r.width + gap);
    xs.add(r.x - gap - width);
    ys.add(r.y + r.height + gap);
    ys.add(r.y - gap - height);
  }
  const inArea = (x, y) =>
    x >= area.x &&
    y >= area.y &&
    x + width <= area.x + area.width &&
    y + height <= area.y + area.height;
  const candidates = [];
  for (const y of ys) {
    for (const x of xs) {
      if (inArea(x, y))
        candidates.push({ x, y, d: distanceOutside({ x, y, width, height }, clear) });
    }
  }
  // In reading order inside the view; nearest first beside it.
  candidates.sort((a, b) => a.d - b.d || a.y - b.y || a.x - b.x);
  const free = (c) => !near.some((r) => overlaps({ x: c.x, y: c.y, width, height }, r, gap - 1e-6));
  const best = candidates.find(free);
  if (best) return { x: best.x, y: best.y, inView: best.d === 0 };
  const offset = (count % CASCADE_STEPS) * CASCADE_STEP;
  return { x: clear.x + offset, y: clear.y + offset, inView: true };
}

/**
 * A place for a node of `size` asked for at `point` (its top-left corner, from the add menu): the
 * point itself when the node fits there inside `clear` and clear of `taken`; else the free place
 * inside `clear` nearest to it; when `clear` has none, the nearest free place beyond it (inView
 * false: the canvas brings it into view). Returns {x, y, inView}.
 */
export function placeNear(point, size, clear, taken, gap = NODE_GAP) {
  // Where the top-left corner may go to keep the node inside the clear area (as far as its size allows).
  const box = {
    x0: clear.x,
    x1: clear.x + Math.max(0, clear.width - size.width),
    y0: clear.y,
    y1: clear.y + Math.max(0, clear.height - size.height),
  };
  const reach = (m) =>
    taken.filter((r) =>
      overlaps(
        r,
        {
          x: clear.x - m,
          y: clear.y - m,
          width: clear.width + 2 * m,
          height: clear.height + 2 * m,
        },
        gap,
      ),
    );
  const inView = nearestFree(point, size, box, reach(0), gap);
  if (inView) return { ...inView, inView: true };
  const far = { x0: box.x0 - NEAR, x1: box.x1 + NEAR, y0: box.y0 - NEAR, y1: box.y1 + NEAR };
  const beside = nearestFree(
    point,
    size,
    far,
    reach(NEAR + Math.max(size.width, size.height)),
    gap,
  );
  // A canvas packed for thousands of pixels around: the point, as asked.
  return beside ? { ...beside, inView: false } : { x: point.x, y: point.y, inView: true };
}

// The nearest corner position to `p` inside `box` where the node overlaps no rectangle of `taken`
// (with `gap` around it), or null. Each rectangle forbids an open box of corner positions; the
// nearest allowed position is `p` itself, or lies on the edge of such a box or of `box`: so the
// candidates are the grid of p's coordinates and those edges.
function nearestFree(p, size, box, taken, gap) {
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const forbidden = taken.map((r) => ({
    x0: r.x - gap - size.width,
    x1: r.x + r.width + gap,
    y0: r.y - gap - size.height,
    y1: r.y + r.height + gap,
  }));
  const xs = new Set([clamp(p.x, box.x0, box.x1), box.x0, box.x1]);
  const ys = new Set([clamp(p.y, box.y0, box.y1), box.y0, box.y1]);
  for (const f of forbidden) {
    xs.add(f.x0);
    xs.add(f.x1);
    ys.add(f.y0);
    ys.add(f.y1);
  }
  const free = (x, y) =>
    !forbidden.some(
      (f) => x > f.x0 + 1e-6 && x < f.x1 - 1e-6 && y > f.y0 + 1e-6 && y < f.y1 - 1e-6,
    );
  let best = null;
  for (const x of xs) {
    if (!(x >= box.x0 && x <= box.x1)) continue;
    for (const y of ys) {
      if (!(y >= box.y0 && y <= box.y1)) continue;
      const d = Math.hypot(x - p.x, y - p.y);
      if ((!best || d < best.d) && free(x, y)) best = { x, y, d };
    }
  }
  return best && { x: best.x, y: best.y };
}

/** The pan that brings `r` inside the clear area with the least movement (top-left first). */
export function panToShow(r, clear, view) {
  const dx =
    Math.max(0, r.x + Math.min(r.width, clear.width) - (clear.x + clear.width)) -
    Math.max(0, clear.x - r.x);
  const dy =
    Math.max(0, r.y + Math.min(r.height, clear.height) - (clear.y + clear.height)) -
    Math.max(0, clear.y - r.y);
  return { panX: view.panX - dx * view.zoom, panY: view.panY - dy * view.zoom };
}
