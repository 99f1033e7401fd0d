import { describe, expect, it } from 'vitest';
import { surfaceScale } from './renderer.js';

describe('surfaceScale', () => {
  it.each([
    ['follows the zoom of a small terminal', 2, 760, 420, 2],
    ['follows a zoom out', 0.5, 760, 420, 0.5],
    [
      'keeps the pixels of a huge terminal within 8 Mi',
      2.5,
      4000,
      2500,
      Math.sqrt((8 * 1024 * 1024) / (4000 * 2500)),
    ],
    ['keeps a side within 8192 pixels', 2, 6000, 100, 8192 / 6000],
    ['takes no zoom as 1', NaN, 760, 420, 1],
    ['takes a size not known yet as no cap', 2, 0, 0, 2],
  ])('%s', (_, zoom, width, height, scale) => {
    expect(surfaceScale(zoom, width, height)).toBeCloseTo(scale, 6);
  });
});
