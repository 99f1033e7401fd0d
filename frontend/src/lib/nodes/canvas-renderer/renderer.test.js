import { describe, expect, it } from 'vitest';
import { rowScale, surfaceScale } from './renderer.js';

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

describe('rowScale', () => {
  it.each([
    ['keeps a scale that gives whole rows', 2, 15, false, 2],
    ['rounds a zoom out to whole rows (6.45 px to 6)', 0.43, 15, false, 6 / 15],
    ['rounds up where that is nearer (10.5 px to 11)', 0.7, 15, false, 11 / 15],
    ['never goes past a capped scale (22.5 px to 22)', 1.5, 15, true, 22 / 15],
    ['keeps a row at least a pixel high', 0.01, 15, false, 1 / 15],
    ['takes a cell not measured yet as no rule', 0.43, 0, false, 0.43],
  ])('%s', (_, scale, cell, capped, want) => {
    expect(rowScale(scale, cell, capped)).toBeCloseTo(want, 9);
    if (cell > 0)
      expect(Number.isInteger(Math.round(rowScale(scale, cell, capped) * cell * 1e9) / 1e9)).toBe(
        true,
      );
  });
});
