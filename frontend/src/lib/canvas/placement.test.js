import { describe, expect, it } from 'vitest';
import { findPlace, NODE_GAP, panToShow } from './placement.js';

const clear = { x: 0, y: 0, width: 1000, height: 600 };
const rect = (x, y, width, height) => ({ x, y, width, height });
const overlapping = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('placing a node added without a point', () => {
  it.each([
    ['an empty view: its top-left corner', [], { x: 0, y: 0, inView: true }],
    ['beside the first node, on the same row', [rect(0, 0, 400, 300)], { x: 400 + NODE_GAP, y: 0, inView: true }],
    ['below, when the row is full', [rect(0, 0, 400, 300), rect(424, 0, 500, 300)], { x: 0, y: 300 + NODE_GAP, inView: true }],
    ['round a node elsewhere in the view', [rect(600, 400, 200, 100)], { x: 0, y: 0, inView: true }],
    ['past a node that leaves no room before it', [rect(300, 200, 200, 100)], { x: 524, y: 0, inView: true }],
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
    for (let i = 0; i < 200; i++) taken.push(rect((i % 8) * 300, Math.floor(i / 8) * 220, 220, 120));
    const size = { width: 800, height: 500 };
    const at = findPlace(size, clear, taken, taken.length);
    expect(taken.some((r) => overlapping({ ...at, ...size }, r))).toBe(false);
  });

  it('a node larger than the view goes to the view top-left when that is free', () => {
    expect(findPlace({ width: 3000, height: 2000 }, clear, [])).toEqual({ x: 0, y: 0, inView: true });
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
