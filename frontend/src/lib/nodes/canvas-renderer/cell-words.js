// The emulator's cell words: content (code point, combined flag, width), fg and bg with flags.
export const CODEPOINT_MASK = 0x1fffff;
export const COMBINED = 0x200000;
export const WIDTH_MASK = 0xc00000;
export const WIDTH_SHIFT = 22;
export const FG_INVERSE = 0x4000000;
export const FG_UNDERLINE = 0x10000000;
export const FG_INVISIBLE = 0x40000000;
export const FG_STRIKE = 0x80000000;
export const BG_EXTENDED = 0x10000000;
export const BG_OVERLINE = 0x40000000;
// What of the bg word shapes text (italic, dim, overline); its colour only matters with inverse.
export const BG_TEXT_BITS = 0xfc000000;
