// The pointer on its cell at any canvas zoom. The canvas scales its world with a CSS transform;
// the emulator measures a pointer from its screen element's on-screen rectangle (scaled) but
// divides by its cell size (unscaled), so away from 100 % a click, a selection, a link and a
// mouse report land on other cells. The emulator's own pointer-to-cell mapping is given the
// pointer in the element's own (unscaled) pixels instead: every caller of it (selection, links,
// mouse reports, the wheel's reports, the drag's scrolling) then agrees with what is drawn.
import { mapPointer } from './emulator-internals.js';

/**
 * `event`'s client position moved so that its offset from `element`'s on-screen top left is in
 * the element's own pixels: the same event where the element is not scaled.
 */
export function unscaledPoint(event, element) {
  const rect = element.getBoundingClientRect();
  const sx = element.offsetWidth > 0 ? rect.width / element.offsetWidth : 1;
  const sy = element.offsetHeight > 0 ? rect.height / element.offsetHeight : 1;
  if (!(sx > 0 && sy > 0) || (sx === 1 && sy === 1)) return event;
  return {
    clientX: rect.left + (event.clientX - rect.left) / sx,
    clientY: rect.top + (event.clientY - rect.top) / sy,
  };
}

/**
 * Makes an opened emulator map the pointer to cells by its unscaled size. The mapping lives in
 * the emulator's mouse service, shared by everything that asks it, and in the selection's drag
 * scrolling; false when this emulator has neither (another version: the browser tests say so).
 */
export function mapPointerUnscaled(term) {
  return mapPointer(term, unscaledPoint);
}
