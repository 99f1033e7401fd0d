// Which cells of a row changed since it was drawn, from the cells' words.
import { BG_EXTENDED, COMBINED } from './cell-words.js';

// The first and last cells, inclusive, whose words differ between two rows as read by
// readRow (three per cell: content, fg, bg), or null when none does. A cell whose text or
// attributes live outside its words (combined characters, extended attributes) counts as
// changed, since its words alone cannot tell. No `before` (or one of another width): all.
export function changedSpan(before, after, cols) {
  if (!before || before.length !== after.length || after.length < cols * 3)
    return cols > 0 ? [0, cols - 1] : null;
  let first = -1;
  let last = -1;
  for (let x = 0; x < cols; x++) {
    const i = x * 3;
    const same =
      before[i] === after[i] &&
      before[i + 1] === after[i + 1] &&
      before[i + 2] === after[i + 2] &&
      !(after[i] & COMBINED) &&
      !(after[i + 2] & BG_EXTENDED);
    if (same) continue;
    if (first < 0) first = x;
    last = x;
  }
  return first < 0 ? null : [first, last];
}
