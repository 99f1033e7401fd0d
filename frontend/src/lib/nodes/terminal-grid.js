// The cell grid a terminal will have in its area, known before its emulator opens: every
// emulator with the same font has the same cell, measured by the first one that opened. The
// arithmetic is the fit add-on's, so its fit right after the open finds nothing to change.
import { cellSize, measureCell } from './emulator-internals.js';

const MIN_COLS = 2;
const MIN_ROWS = 1;
const SCROLLBAR_WIDTH = 14; // the emulator's default scroll bar, which the fit leaves room for
let measured = null; // {font, width, height, padW, padH}

const fontOf = (options) => `${options.fontSize}px ${options.fontFamily}`;

/** After the first fit: the cell size and padding of an opened emulator with these options. */
export function rememberCell(term, options) {
  const cell = cellSize(term);
  if (!term?.element || !(cell?.width > 0) || !(cell?.height > 0)) return;
  const s = getComputedStyle(term.element);
  const px = (k) => parseInt(s.getPropertyValue(k)) || 0;
  measured = {
    font: fontOf(options),
    width: cell.width,
    height: cell.height,
    padW: px('padding-left') + px('padding-right'),
    padH: px('padding-top') + px('padding-bottom'),
  };
}

/** Measures an opened emulator's cell again (it does so itself only as its font options change). */
export function remeasure(term) {
  measureCell(term);
}

/** {cols, rows} for an emulator with `options` opening in `area`; nothing until a cell is known. */
export function gridFor(area, options) {
  if (!measured || measured.font !== fontOf(options) || !area) return {};
  const s = getComputedStyle(area);
  const width = Math.max(0, parseInt(s.getPropertyValue('width')));
  const height = parseInt(s.getPropertyValue('height'));
  if (!(width > 0) || !(height > 0)) return {};
  const scrollbar = options.scrollback === 0 ? 0 : options.overviewRuler?.width || SCROLLBAR_WIDTH;
  return {
    cols: Math.max(MIN_COLS, Math.floor((width - measured.padW - scrollbar) / measured.width)),
    rows: Math.max(MIN_ROWS, Math.floor((height - measured.padH) / measured.height)),
  };
}

/** Whether an element shows in the window now. */
export function inView(el) {
  const r = el?.getBoundingClientRect?.();
  if (!r) return false;
  return (
    r.right > 0 && r.bottom > 0 && r.left < globalThis.innerWidth && r.top < globalThis.innerHeight
  );
}
