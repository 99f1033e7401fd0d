import { describe, expect, it } from 'vitest';
import { menuPlacement, wheelDeltaPixels, wheelFactor, zoomAbout } from './geometry.js';

describe('zoom', () => {
  it('keeps the world point under the pointer', () => {
    let v = { panX: 37, panY: -12, zoom: 1 };
    const [cx, cy] = [400, 300];
    const world = [(cx - v.panX) / v.zoom, (cy - v.panY) / v.zoom];
    for (const delta of [-100, -300, 250, 40, -2000, 5000]) {
      v = zoomAbout(v, cx, cy, wheelFactor(delta));
      expect((cx - v.panX) / v.zoom).toBeCloseTo(world[0], 9);
      expect((cy - v.panY) / v.zoom).toBeCloseTo(world[1], 9);
      expect(v.zoom).toBeGreaterThanOrEqual(0.3);
      expect(v.zoom).toBeLessThanOrEqual(2.5);
    }
  });

  it('zooms in by 1.2 up to 2.5 and leaves pan and zoom alone at the limit', () => {
    let v = { panX: 0, panY: 0, zoom: 1 };
    for (let i = 0; i < 5; i++) v = zoomAbout(v, 500, 400, 1.2);
    expect(v.zoom).toBeCloseTo(2.48832, 10);
    v = zoomAbout(v, 500, 400, 1.2);
    expect(v.zoom).toBe(2.5);
    const again = zoomAbout(v, 123, 45, wheelFactor(-500));
    expect(again.zoom).toBe(2.5);
    expect(again.panX).toBeCloseTo(v.panX, 9);
    expect(again.panY).toBeCloseTo(v.panY, 9);
  });

  it.each([
    [3, 1, 800, 48],
    [-100, 0, 800, -100],
    [1, 2, 700, 700],
  ])('wheel delta %d in mode %d is %d pixels', (delta, mode, page, px) => {
    expect(wheelDeltaPixels(delta, mode, page)).toBe(px);
  });
});

describe('add menu placement', () => {
  it.each([
    [[995, 695, 1000, 700], { left: 792, top: 506 }],
    [[2, 3, 1000, 700], { left: 8, top: 8 }],
    [[300, 200, 1000, 700], { left: 300, top: 200 }],
    [[1900, 1070, 0, 0], { left: 1712, top: 886 }],
  ])('%j -> %j', (args, pos) => {
    expect(menuPlacement(...args)).toEqual(pos);
  });
});
