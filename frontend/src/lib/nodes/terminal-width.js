// How many columns a character takes in the emulator, and which characters make up one cell:
// the agents' width library's rule (string-width: an emoji shown as an emoji is two columns, to
// the newest Unicode's East Asian widths) with grapheme clusters taking their cluster's width
// (a skin tone, a zero-width-joined family, a flag, a keycap: two; U+FE0F makes a symbol that
// shows as text by default two wide). glibc, and so the shell, counts several of these
// otherwise (see the README). The back end's screen model counts by the same rule from the
// same table (`cell-width-data.js` and `src/terminal/cell_width_table.inc` are both written by
// `tools/cell_widths.cpp`), so what the page shows lines up with what peers read. Needs the
// emulator's proposed API (`allowProposedApi`).
import { CELL_RUNS, UNICODE_VERSION as TABLE_VERSION } from './cell-width-data.js';

export const UNICODE_VERSION = `${TABLE_VERSION}-clusters`;

// A table entry: width (bits 0-1), kind (bits 2-4), emoji (bit 5), emoji modifier base (bit 6).
const EXTEND = 1;
const ZWJ = 2;
const REGIONAL = 3;
const PICT = 4;
const MODIFIER = 5;
const VS16 = 6;
const VS15 = 7;

// What the rest of a cluster needs to know about it (the bits above the width).
const PRESENT = 1;
const EMOJI = 2;
const IN_PICT = 4;
const AFTER_ZWJ = 8;
const ONE_REGIONAL = 16;
const MOD_BASE = 32; // a skin tone may join: it shows as the base's emoji

const firstPlane = new Uint8Array(0x10000).fill(1);
const upper = [];
for (const [first, last, value] of CELL_RUNS) {
  for (let cp = first; cp <= Math.min(last, 0xffff); ++cp) firstPlane[cp] = value;
  if (last > 0xffff) upper.push([Math.max(first, 0x10000), last, value]);
}

function valueOf(cp) {
  if (cp < 0x10000) return firstPlane[cp];
  let lo = 0;
  let hi = upper.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const [first, last, value] = upper[mid];
    if (cp < first) hi = mid - 1;
    else if (cp > last) lo = mid + 1;
    else return value;
  }
  return 1;
}

const make = (state, width, join) => ((state << 3) | ((width & 3) << 1) | (join ? 1 : 0)) >>> 0;

/** Columns of `cp` on its own: 0, 1 or 2. */
export function cellWidth(cp) {
  return valueOf(cp) & 3;
}

/**
 * The emulator's `charProperties`: `preceding` is the value returned for the character before
 * (0 after anything that is no text). Bit 0: `cp` joins the cluster before it; bits 1-2: the
 * cluster's width so far; above: what the next character needs.
 */
export function charProperties(cp, preceding) {
  const v = valueOf(cp);
  const width = v & 3;
  const kind = (v >> 2) & 7;
  const before = (preceding >> 1) & 3;
  const state = preceding >>> 3;
  if (preceding !== 0 && before > 0) {
    const kept = state & ~(AFTER_ZWJ | ONE_REGIONAL);
    switch (kind) {
      case EXTEND:
      case VS15: // text presentation: the cluster keeps the columns it was given
        return make(kept, before, true);
      case VS16:
        return make(kept, state & EMOJI ? 2 : before, true);
      case ZWJ:
        return make(state & IN_PICT ? kept | AFTER_ZWJ : kept, before, true);
      case MODIFIER:
        // Two columns even on a base shown as text by default (☝🏾): a skin tone makes it an
        // emoji. After anything else it is a swatch of its own.
        if ((state & (MOD_BASE | AFTER_ZWJ)) === MOD_BASE) return make(kept & ~MOD_BASE, 2, true);
        break;
      case PICT:
        if (state & AFTER_ZWJ)
          return make((kept & ~MOD_BASE) | (v & 64 ? MOD_BASE : 0), before, true);
        break;
      case REGIONAL:
        if (state & ONE_REGIONAL) return make(kept, 2, true);
        break;
      default:
        break;
    }
  }
  let fresh = PRESENT;
  if (v & 32) fresh |= EMOJI;
  if (kind === PICT) fresh |= IN_PICT;
  if (kind === REGIONAL) fresh |= ONE_REGIONAL;
  if (v & 64) fresh |= MOD_BASE;
  return make(fresh, width, false);
}

/** The provider the emulator's `unicode.register` takes. */
export const clusterWidths = Object.freeze({
  version: UNICODE_VERSION,
  wcwidth: cellWidth,
  charProperties,
});

/** Switches `term` to these widths; before anything is written into it. */
export function useUnicodeWidths(term) {
  term.unicode.register(clusterWidths);
  term.unicode.activeVersion = UNICODE_VERSION;
}
