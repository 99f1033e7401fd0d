import { describe, expect, it } from 'vitest';
import { findPlace, NODE_GAP, panToShow, placeNear } from './placement.js';

const clear = { x: 0, y: 0, width: 1000, height: 600 };
const rect = (x, y, width, height) => ({ x, y, width, height });
const overlapping = (a, b) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('placing a node added without a point', () => {
  it.each([
    ['an empty view: its top-left corner', [], { x: 0, y: 0, inView: true }],
    [
      'beside the first node, on the same row',
      [rect(0, 0, 400, 300)],
      { x: 400 + NODE_GAP, y: 0, inView: true },
    ],
    [
      'below, when the row is full',
      [rect(0, 0, 400, 300), rect(424, 0, 500, 300)],
      { x: 0, y: 300 + NODE_GAP, inView: true },
    ],
    [
      'round a node elsewhere in the view',
      [rect(600, 400, 200, 100)],
      { x: 0, y: 0, inView: true },
    ],
    [
      'past a node that leaves no room before it',
      [rect(300, 200, 200, 100)],
      { x: 524, y: 0, inView: true },
    ],
  ])('%s', (_, taken, expected) => {
    expect(findPlace({ width: 400, height: 250 }, clear, taken)).toEqual(expected);
  });

  it('never covers a node: a full view puts it beside the view, nearest first', () => {
    const taken = [rect(0, 0, 1000, 600)];
    const at = findPlace({ width: 400, height: 250 }, clear, taken);
    expect(at.inView).toBe(false);
    expect(overlapping({ ...at, width: 400, height: 250 }, taken[0])).toBe(false);
    // Above or below, a row's height away, is nearer than the right.
    expect(at.x).toBe(0);
    expect([600 + NODE_GAP, -250 - NODE_GAP]).toContain(at.y);
  });

  it('a crowded canvas of 200 nodes still yields a free place', () => {
    const taken = [];
    for (let i = 0; i < 200; i++)
      taken.push(rect((i % 8) * 300, Math.floor(i / 8) * 220, 220, 120));
    const size = { width: 800, height: 500 };
    const at = findPlace(size, clear, taken, taken.length);
    expect(taken.some((r) => overlapping({ ...at, ...size }, r))).toBe(false);
  });

  it('a node larger than the view goes to the view top-left when that is free', () => {
    expect(findPlace({ width: 3000, height: 2000 }, clear, [])).toEqual({
      x: 0,
      y: 0,
      inView: true,
    });
  });
});

describe('bringing a place into view', () => {
  const view = { panX: 0, panY: 0, zoom: 2 };
  it.each([
    ['already inside: no move', rect(10, 10, 100, 100), { panX: 0, panY: 0 }],
    ['below: the least move up, in screen pixels', rect(0, 700, 100, 100), { panX: 0, panY: -400 }],
    ['left of it: the least move right', rect(-300, 0, 100, 100), { panX: 600, panY: 0 }],
  ])('%s', (_, r, expected) => {
    expect(panToShow(r, clear, view)).toEqual(expected);
  });
});

describe('placing a node asked for at a point', () => {
  const size = { width: 400, height: 250 };
  const free = (at, taken) =>
    !taken.some((r) =>
      overlapping(
        { ...at, ...size },
        {
          x: r.x - NODE_GAP,
          y: r.y - NODE_GAP,
          width: r.width + 2 * NODE_GAP,
          height: r.height + 2 * NODE_GAP,
        },
      ),
    );
  const inside = (at) =>
    at.x >= clear.x &&
    at.y >= clear.y &&
    at.x + size.width <= clear.x + clear.width &&
    at.y + size.height <= clear.y + clear.height;

  it.each([
    ['a free point: the point itself', { x: 100, y: 50 }, [], { x: 100, y: 50, inView: true }],
    [
      'near the bottom-right corner: moved in, no further',
      { x: 900, y: 500 },
      [],
      { x: 600, y: 350, inView: true },
    ],
    ['left of and above the view: moved in', { x: -80, y: -30 }, [], { x: 0, y: 0, inView: true }],
    [
      'on a node: beside it, on the nearer side',
      { x: 80, y: 100 },
      [rect(0, 0, 300, 600)],
      { x: 300 + NODE_GAP, y: 100, inView: true },
    ],
    [
      'too close below a node: down by what the gap needs',
      { x: 500, y: 110 },
      [rect(450, 0, 300, 100)],
      { x: 500, y: 124, inView: true },
    ],
    [
      'in a corner between a node and the edge',
      { x: 700, y: 400 },
      [rect(0, 300, 1000, 300)],
      { x: 600, y: 26, inView: true },
    ],
  ])('%s', (_, point, taken, expected) => {
    expect(placeNear(point, size, clear, taken)).toEqual(expected);
  });

  it('a full view: the nearest free place beside it, covering nothing', () => {
    const taken = [rect(0, 0, 1000, 600)];
    const at = placeNear({ x: 300, y: 500 }, size, clear, taken);
    expect(at).toEqual({ x: 300, y: 600 + NODE_GAP, inView: false });
  });

  it('a node larger than the view: at the view top-left when that is free', () => {
    expect(placeNear({ x: 200, y: 200 }, { width: 3000, height: 2000 }, clear, [])).toEqual({
      x: 0,
      y: 0,
      inView: true,
    });
  });

  // Against a search of every position on a 10 px grid: no free place in view is nearer than the one chosen.
  it('on scattered canvases the chosen place is free, in view and the nearest', () => {
    let seed = 7;
    const rnd = (n) => (seed = (seed * 48271) % 2147483647) % n;
    for (let round = 0; round < 30; round++) {
      const taken = Array.from({ length: 1 + rnd(5) }, () =>
        rect(rnd(900) - 100, rnd(500) - 100, 80 + rnd(300), 60 + rnd(200)),
      );
      const point = { x: rnd(1100) - 50, y: rnd(700) - 50 };
      const at = placeNear(point, size, clear, taken);
      expect(free(at, taken)).toBe(true);
      let nearest = Infinity;
      for (let x = 0; x <= clear.width - size.width; x += 10) {
        for (let y = 0; y <= clear.height - size.height; y += 10) {
          if (free({ x, y }, taken))
            nearest = Math.min(nearest, Math.hypot(x - point.x, y - point.y));
        }
      }
      if (nearest === Infinity) continue; // no room in view: the place beside it is checked above
      expect(at.inView).toBe(true);
      expect(inside(at)).toBe(true);
      expect(Math.hypot(at.x - point.x, at.y - point.y)).toBeLessThanOrEqual(nearest + 1e-9);
    }
  });
});
