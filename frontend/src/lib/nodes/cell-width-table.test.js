import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { cellWidthSource, unicodeWidths, widthRuns } from './cell-width-table.js';

describe('the back end counts columns as the emulator does', () => {
  const width = unicodeWidths();
  const runs = widthRuns(width);

  it('its table is the one the emulator gives', () => {
    const written = readFileSync(new URL('../../../../src/terminal/cell_width_table.inc', import.meta.url), 'utf8');
    // Out of date after an upgrade of the add-on: `node scripts/cell-widths.mjs` writes it again.
    expect(written).toBe(cellWidthSource(runs));
  });

  it.each([
    ['newer emoji', 0x1f9e0, 2],
    ['emoji', 0x1f600, 2],
    ['CJK', 0x65e5, 2],
    ['a newer mark', 0x0487, 0],
    ['a mark', 0x0301, 0],
    ['Latin', 0xe9, 1],
    ['box drawing', 0x2500, 1],
  ])('%s', (_, cp, columns) => {
    expect(width(cp)).toBe(columns);
    const inRuns = (list) => list.some(([a, b]) => cp >= a && cp <= b);
    expect(inRuns(runs[0]) ? 0 : inRuns(runs[2]) ? 2 : 1).toBe(columns);
  });
});
