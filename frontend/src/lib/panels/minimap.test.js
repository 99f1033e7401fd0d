import { describe, expect, it } from 'vitest';
import { minimapGeometry, minimapToWorld } from './minimap.js';

describe('minimapGeometry', () => {
  it('with no nodes the visible frame fills the map', () => {
    const g = minimapGeometry([], { panX: 0, panY: 0, zoom: 1, w: 1000, h: 600 });
    // scale = min(100/1000, 60/600) = 0.1, both sides fit exactly.
    expect(g.scale).toBeCloseTo(0.1);
    expect(g.frame).toEqual({ left: 8, top: 8, width: 100, height: 60 });
    expect(g.boxes).toEqual([]);
  });

  it('bounds hold nodes and the view; zoom 0 counts as 1', () => {
    const node = { id: 'a', x: 1000, y: 0, width: 500, height: 300 };
    const g = minimapGeometry([node], { panX: 0, panY: 0, zoom: 0, w: 500, h: 300 });
    // bounds 0..1500 x 0..300: scale = min(100/1500, 60/300) = 1/15.
    expect(g.scale).toBeCloseTo(1 / 15);
    expect(g.ox).toBeCloseTo(8);
    expect(g.oy).toBeCloseTo((76 - 20) / 2);
    expect(g.boxes[0].left).toBeCloseTo(1000 / 15 + 8);
    expect(g.boxes[0].width).toBeCloseTo(500 / 15);
    expect(g.frame.left).toBeCloseTo(8);
  });

  it('pans and zoom move the frame into world space; tiny nodes keep 3 px', () => {
    const g = minimapGeometry([{ id: 'a', x: 0, y: 0, width: 1, height: 1 }], {
      panX: -200,
      panY: -100,
      zoom: 2,
      w: 400,
      h: 200,
    });
    // visible: x 100, y 50, 200 x 100; bounds 0..300 x 0..150.
    expect(g.scale).toBeCloseTo(Math.min(100 / 300, 60 / 150));
    expect(g.boxes[0].width).toBe(3);
    expect(g.boxes[0].height).toBe(3);
    expect(g.frame.width).toBeCloseTo(200 * g.scale);
  });

  it('a map point goes back to the world point it shows', () => {
    const g = minimapGeometry([{ id: 'a', x: 300, y: 200, width: 400, height: 200 }], {
      panX: 0,
      panY: 0,
      zoom: 1,
      w: 800,
      h: 600,
    });
    const b = g.boxes[0];
    const w = minimapToWorld(g, b.left + b.width / 2, b.top + b.height / 2);
    expect(w.worldX).toBeCloseTo(500);
    expect(w.worldY).toBeCloseTo(300);
  });
});
