// Writes src/terminal/cell_width_table.inc from the page's emulator width rule.
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import {
  cellWidthSource,
  unicodeWidths,
  widthRuns,
} from '../frontend/src/lib/nodes/cell-width-table.js';

const target = fileURLToPath(new URL('../src/terminal/cell_width_table.inc', import.meta.url));
writeFileSync(target, cellWidthSource(widthRuns(unicodeWidths())));
console.log(`wrote ${target}`);
