#pragma once

// What the screen model's files share: small helpers and libvterm's callbacks into the grid.
#include <core/utf8.hpp>
#include <terminal/cell_width.hpp>
#include <terminal/screen.hpp>
#include <terminal/unicode_text.hpp>
#include <terminal/vterm_pool.hpp>

#include <unicode/uchar.h>
#include <vterm.h>

#include <algorithm>
#include <string>

namespace qv {

namespace screen_detail {

inline int clamp_rows(int rows) {
    return std::clamp(rows, 1, kMaxScreenRows);
}
inline int clamp_cols(int cols) {
    return std::clamp(cols, 1, kMaxScreenCols);
}

inline void blank_row(ScreenRow& row) {
    std::fill(row.cells.begin(), row.cells.begin() + row.used, Cell{});
    row.used = 0;
    row.wrapped = false;
}

// Replies to terminal queries are the front end's business; drop libvterm's.
inline void discard_output(const char*, size_t, void*) {}

// libvterm sizes its per-run code point buffer by all the input left in the write, and zeroes
// it: feeding a 4 KiB chunk whole costs it hundreds of kilobytes of zeroing. Pieces of at most
// this size, cut only before an ASCII byte (never inside a UTF-8 sequence), keep that small.
constexpr std::size_t kFeedPiece = 256;

// What the mirror asks to be switched after a byte: the alternate screen by mode 47.
constexpr int kAlt47On = 1;
constexpr int kAlt47Off = 2;

// Length of the well-formed UTF-8 sequence at `p` (of `left` bytes) and its code point; 0 for
// an ill-formed or incomplete one.
inline std::size_t decode_utf8(const unsigned char* p, std::size_t left, char32_t& cp) {
    const unsigned char lead = p[0];
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (left < len) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    cp = (cp << 6) | (p[1] & 0x3F);
    for (std::size_t k = 2; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    return len;
}

inline bool is_ascii_text(unsigned char c) {
    return c >= 0x20 && c <= 0x7e;
}

// libvterm moves its cursor for a character the screen model has placed by the width rule:
// these stand for it (libvterm counts them one and two columns, and never combines them). The
// grid takes the character itself, so no code point ever stands for another in the grid.
constexpr char kNarrowPlaceholder[] = "\u00C0";
constexpr char kWidePlaceholder[] = "\u4E00";

} // namespace screen_detail

struct Screen::Callbacks {
    static Screen& self(void* user) { return *static_cast<Screen*>(user); }
    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user);
    static int movecursor(VTermPos pos, VTermPos old, int visible, void* user);
    // Copies a rectangle from `src` to `dst` through a temporary (the two may overlap);
    // cells whose source lies outside the screen become blank.
    static void copy_rect(Screen& s, int dst_row, int dst_col, int src_row, int src_col, int h,
                          int w);
    static void blank_rect(Screen& s, int r0, int r1, int c0, int c1);
    static void erase_rect(Screen& s, int r0, int r1, int c0, int c1);
    static int scrollrect(VTermRect rect, int downward, int rightward, void* user);
    static int moverect(VTermRect dest, VTermRect src, void* user);
    static int erase(VTermRect rect, int selective, void* user);
    static int initpen(void* user);
    static int setpenattr(VTermAttr attr, VTermValue* val, void* user);
    static int settermprop(VTermProp prop, VTermValue* val, void* user);
    static int bell(void* user);
    static int resize(int rows, int cols, VTermPos* delta, void* user);
    // A line turned double-width shows only its left half: the right half is cleared.
    static int setlineinfo(int row, const VTermLineInfo* now, const VTermLineInfo* before,
                           void* user);
};

extern const VTermStateCallbacks kScreenCallbacks;

} // namespace qv
