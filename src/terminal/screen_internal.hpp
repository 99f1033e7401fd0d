#pragma once

// What the screen model's files share: small helpers and libvterm's callbacks into the grid.
#include <core/utf8.hpp>
#include <terminal/cell_width.hpp>
#include <terminal/pty_state.hpp>
#include <terminal/screen.hpp>
#include <terminal/unicode_text.hpp>
#include <terminal/vterm_pool.hpp>

#include <unicode/uchar.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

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

// libvterm's character widths come from a table it does not export. A private instance is
// asked once per code point and the answer kept, so direct writes agree with it exactly.
class GlyphWidths {
public:
    static GlyphWidths& get() {
        // Never destroyed: reader threads may still ask while the program ends.
        static GlyphWidths* widths = new GlyphWidths;
        return *widths;
    }

    // 1 or 2 for a character that libvterm prints as a glyph of its own; 0 for anything else
    // (combining marks, controls, replaced or unusual characters).
    int width(char32_t cp) {
        if (cp >= kKnown) return 0;
        std::uint8_t v = m_table[cp].load(std::memory_order_relaxed);
        if (v == 0) {
            std::lock_guard lock(m_mutex);
            v = static_cast<std::uint8_t>(measure(cp) + 1);
            m_table[cp].store(v, std::memory_order_relaxed);
        }
        return v - 1;
    }

private:
    static constexpr char32_t kKnown = 0x110000;

    GlyphWidths() : m_table(new std::atomic<std::uint8_t>[kKnown]()) {
        m_vt = vterm_new(1, 8);
        vterm_set_utf8(m_vt, 1);
        vterm_output_set_callback(m_vt, discard_output, nullptr);
        static const VTermStateCallbacks callbacks = [] {
            VTermStateCallbacks c{};
            c.putglyph = record;
            return c;
        }();
        VTermState* state = vterm_obtain_state(m_vt);
        vterm_state_set_callbacks(state, &callbacks, this);
        vterm_state_reset(state, 1);
    }

    static int record(VTermGlyphInfo* info, VTermPos pos, void* user) {
        auto& self = *static_cast<GlyphWidths*>(user);
        ++self.m_glyphs;
        if (pos.col == 1 && info->chars[0] == self.m_probe && info->chars[1] == 0)
            self.m_width = info->width;
        return 1;
    }

    int measure(char32_t cp) {
        std::string probe = "\x1b[Ha";
        append_utf8(probe, cp);
        m_probe = cp;
        m_glyphs = 0;
        m_width = 0;
        vterm_input_write(m_vt, probe.data(), probe.size());
        return m_glyphs == 2 && (m_width == 1 || m_width == 2) ? m_width : 0;
    }

    std::unique_ptr<std::atomic<std::uint8_t>[]> m_table;
    std::mutex m_mutex;
    VTerm* m_vt = nullptr;
    char32_t m_probe = 0;
    int m_glyphs = 0;
    int m_width = 0;
};

// libvterm counts columns by its own table, older than the page's. A character the two count
// apart reaches libvterm as a stand-in it counts as the page does, taken from unassigned code
// points; the grid keeps the character itself. A stand-in found in real text is swapped the
// other way, so every character comes back as itself.
class StandIns {
public:
    static StandIns& get() {
        static StandIns* stand_ins = new StandIns; // never destroyed, as GlyphWidths
        return *stand_ins;
    }

    // What libvterm is given for `cp`: itself, a stand-in, or 0 for a character the page gives
    // no column and libvterm one (the grid joins it to the cell before the cursor itself).
    char32_t to_vterm(char32_t cp) {
        if (cp < 0xA0) return cp;
        if (!in_pool(cp)) {
            const int page = cell_width(cp);
            if (page == GlyphWidths::get().width(cp)) return cp;
            if (page == 0) return 0;
        }
        std::lock_guard lock(m_mutex);
        if (const auto it = m_pair.find(cp); it != m_pair.end()) return it->second;
        if (in_pool(cp)) return cp;
        // Pools are larger than all the characters the two tables count apart.
        Pool& pool = cell_width(cp) == 2 ? m_wide : m_narrow;
        if (pool.next > pool.last) return cp;
        const char32_t stand_in = pool.next++;
        m_pair.emplace(cp, stand_in);
        m_pair.emplace(stand_in, cp);
        return stand_in;
    }

    // The character libvterm's `cp` stands for.
    char32_t from_vterm(char32_t cp) {
        if (cp < 0xA0) return cp;
        if (!in_pool(cp) && cell_width(cp) == GlyphWidths::get().width(cp)) return cp;
        std::lock_guard lock(m_mutex);
        const auto it = m_pair.find(cp);
        return it == m_pair.end() ? cp : it->second;
    }

private:
    struct Pool {
        char32_t next;
        char32_t last;
    };
    // Unassigned, and counted alike by libvterm and the page: two columns, and one.
    static bool in_pool(char32_t cp) {
        return (cp >= 0x3F000 && cp <= 0x3FFFD) || (cp >= 0xE1000 && cp <= 0xE1FFF);
    }

    std::mutex m_mutex;
    std::unordered_map<char32_t, char32_t> m_pair;
    Pool m_wide{0x3F000, 0x3FFFD};
    Pool m_narrow{0xE1000, 0xE1FFF};
};

inline bool is_ascii_text(unsigned char c) {
    return c >= 0x20 && c <= 0x7e;
}

// The left half of a wide character: the cell before a right half that belongs to it (moves
// and erases of part of a row can leave a right half behind on its own).
inline bool is_wide_start(const Cell& cell) {
    return !cell.empty() && !cell.wide_continuation && cell_width(cell.chars[0]) == 2;
}

// Combining marks are no characters of their own that REP could repeat.
inline bool is_mark(char32_t c) {
    const auto t = u_charType(static_cast<UChar32>(c));
    return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK;
}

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
