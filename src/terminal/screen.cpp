#include <terminal/screen.hpp>

#include <core/utf8.hpp>
#include <terminal/cell_width.hpp>
#include <terminal/output_text.hpp>
#include <terminal/pty_state.hpp>
#include <terminal/unicode_text.hpp>

#include <unicode/uchar.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace qv {

// libvterm allocates (and zeroes) a buffer for every glyph it prints. Small blocks come from
// per-size free lists instead of malloc; each still arrives zeroed, as libvterm relies on.
class VtermPool {
public:
    ~VtermPool() {
        for (void* block : m_blocks)
            std::free(block);
    }

    static void* alloc(size_t size, void* self) { return static_cast<VtermPool*>(self)->get(size); }
    static void release(void* ptr, void* self) { static_cast<VtermPool*>(self)->put(ptr); }

private:
    static constexpr std::size_t kHeader = 16; // keeps the payload 16-byte aligned
    static constexpr std::size_t kClasses = 7; // payloads of 16 .. 1024 bytes
    static constexpr std::uint8_t kLarge = 0xFF;
    static constexpr std::size_t kBlock = 64 * 1024;

    struct Free {
        Free* next;
    };

    static std::size_t class_size(std::size_t cls) { return std::size_t{16} << cls; }

    void* get(std::size_t size) {
        std::size_t cls = 0;
        while (cls < kClasses && class_size(cls) < size)
            ++cls;
        unsigned char* raw;
        if (cls == kClasses) {
            raw = static_cast<unsigned char*>(std::calloc(1, kHeader + size));
            if (!raw) return nullptr;
            raw[0] = kLarge;
            return raw + kHeader;
        }
        if (Free* f = m_free[cls]) {
            m_free[cls] = f->next;
            raw = reinterpret_cast<unsigned char*>(f);
        } else {
            const std::size_t need = kHeader + class_size(cls);
            if (m_left < need) {
                void* block = std::malloc(kBlock);
                if (!block) return nullptr;
                m_blocks.push_back(block);
                m_next = static_cast<unsigned char*>(block);
                m_left = kBlock;
            }
            raw = m_next;
            m_next += need;
            m_left -= need;
        }
        raw[0] = static_cast<unsigned char>(cls);
        std::memset(raw + kHeader, 0, size);
        return raw + kHeader;
    }

    void put(void* ptr) {
        if (!ptr) return;
        unsigned char* raw = static_cast<unsigned char*>(ptr) - kHeader;
        if (raw[0] == kLarge) {
            std::free(raw);
            return;
        }
        auto* f = reinterpret_cast<Free*>(raw);
        std::size_t cls = raw[0];
        f->next = m_free[cls];
        m_free[cls] = f;
    }

    Free* m_free[kClasses] = {};
    std::vector<void*> m_blocks;
    unsigned char* m_next = nullptr;
    std::size_t m_left = 0;
};

namespace {

int clamp_rows(int rows) {
    return std::clamp(rows, 1, kMaxScreenRows);
}
int clamp_cols(int cols) {
    return std::clamp(cols, 1, kMaxScreenCols);
}

void blank_row(ScreenRow& row) {
    std::fill(row.cells.begin(), row.cells.begin() + row.used, Cell{});
    row.used = 0;
    row.wrapped = false;
}

// Replies to terminal queries are the front end's business; drop libvterm's.
void discard_output(const char*, size_t, void*) {}

// libvterm sizes its per-run code point buffer by all the input left in the write, and zeroes
// it: feeding a 4 KiB chunk whole costs it hundreds of kilobytes of zeroing. Pieces of at most
// this size, cut only before an ASCII byte (never inside a UTF-8 sequence), keep that small.
constexpr std::size_t kFeedPiece = 256;

// What the mirror asks to be switched after a byte: the alternate screen by mode 47.
constexpr int kAlt47On = 1;
constexpr int kAlt47Off = 2;

bool starts_dropped_string(unsigned char c) {
    return c == '_' || c == '^' || c == 'X';
}

} // namespace

namespace {

// Length of the well-formed UTF-8 sequence at `p` (of `left` bytes) and its code point; 0 for
// an ill-formed or incomplete one.
std::size_t decode_utf8(const unsigned char* p, std::size_t left, char32_t& cp) {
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

bool is_ascii_text(unsigned char c) {
    return c >= 0x20 && c <= 0x7e;
}

// The left half of a wide character: the cell before a right half that belongs to it (moves
// and erases of part of a row can leave a right half behind on its own).
bool is_wide_start(const Cell& cell) {
    return !cell.empty() && !cell.wide_continuation && cell_width(cell.chars[0]) == 2;
}

// Combining marks are no characters of their own that REP could repeat.
bool is_mark(char32_t c) {
    const auto t = u_charType(static_cast<UChar32>(c));
    return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK;
}

} // namespace

struct Screen::Callbacks {
    static Screen& self(void* user) { return *static_cast<Screen*>(user); }

    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        Screen& s = self(user);
        if (s.m_replay) return 1;
        s.m_combine_stale = false; // libvterm's own last glyph is the one to combine with
        int given = 0;
        while (given < kMaxCellChars && info->chars[given])
            ++given;
        // libvterm prints its last glyph again with a mark it combined: marks the grid joined
        // to that glyph itself stay.
        const bool more_marks = s.m_glyph_pending && s.m_vt_glyph_last &&
                                pos.row == s.m_vt_glyph_row && pos.col == s.m_vt_glyph_col &&
                                given > s.m_vt_glyph_chars;
        const int keep_from = s.m_vt_glyph_chars;
        s.m_vt_glyph_row = pos.row;
        s.m_vt_glyph_col = pos.col;
        s.m_vt_glyph_chars = given;
        s.m_vt_glyph_last = true;
        StandIns& stand_ins = StandIns::get();
        const char32_t first = stand_ins.from_vterm(static_cast<char32_t>(info->chars[0]));
        if (first && !is_mark(first)) s.m_repeat_char = first;
        if (pos.row < 0 || pos.row >= s.m_rows || pos.col < 0 || pos.col >= s.m_cols) return 1;
        Buffer& buf = s.buffer();
        ScreenRow& row = buf.at(pos.row);
        Cell* cells = row.cells.data();
        const int width = std::max(1, info->width);
        const int end = std::min(pos.col + width, s.m_cols);

        // Overwriting half of a wide character leaves no half-character behind.
        if (cells[pos.col].wide_continuation && pos.col > 0 && is_wide_start(cells[pos.col - 1]))
            cells[pos.col - 1] = Cell{};
        if (end < s.m_cols && cells[end].wide_continuation) cells[end] = Cell{};

        Cell& cell = cells[pos.col];
        if (more_marks && cell.chars[0] == first && !cell.wide_continuation) {
            int at = 0;
            while (at < kMaxCellChars && cell.chars[at])
                ++at;
            for (int k = keep_from; k < given && at < kMaxCellChars; ++k)
                cell.chars[at++] = stand_ins.from_vterm(static_cast<char32_t>(info->chars[k]));
        } else {
            int i = 0;
            for (; i < given; ++i)
                cell.chars[i] = stand_ins.from_vterm(static_cast<char32_t>(info->chars[i]));
            for (; i < kMaxCellChars && cell.chars[i]; ++i)
                cell.chars[i] = 0;
        }
        cell.fg = s.m_pen_fg;
        cell.wide_continuation = false;
        for (int k = pos.col + 1; k < end; ++k) {
            cells[k] = Cell{};
            cells[k].fg = s.m_pen_fg;
            cells[k].wide_continuation = true;
        }
        if (end > row.used) row.used = end;

        // A glyph at the start of the row below the last one, with no cursor movement in
        // between, got there by autowrap: the row above runs on into this one.
        if (s.m_glyph_pending && pos.col == 0 && pos.row == s.m_glyph_row + 1)
            buf.at(s.m_glyph_row).wrapped = true;
        // So did a wide character written at the last column (the row scrolled up, at the
        // bottom), as the page's emulator marks it.
        if (width == 2 && pos.col == 0 && s.m_cols > 1 && s.m_before_col == s.m_cols - 1) {
            if (pos.row == s.m_before_row + 1)
                buf.at(s.m_before_row).wrapped = true;
            else if (pos.row == s.m_before_row && pos.row > 0)
                buf.at(pos.row - 1).wrapped = true;
        }
        s.m_before_row = pos.row;
        s.m_before_col = std::min(pos.col + width, s.m_cols - 1);
        s.m_expect_row = pos.row;
        if (pos.col + width >= s.m_cols) {
            row.wrapped = false; // set again if the next glyph wraps
            s.m_expect_col = pos.col;
        } else {
            s.m_expect_col = pos.col + width;
        }
        s.m_glyph_pending = true;
        s.m_glyph_row = pos.row;
        return 1;
    }

    static int movecursor(VTermPos pos, VTermPos, int, void* user) {
        Screen& s = self(user);
        s.m_before_row = pos.row;
        s.m_before_col = pos.col;
        if (s.m_replay) return 1;
        if (s.m_glyph_pending && (pos.row != s.m_expect_row || pos.col != s.m_expect_col))
            s.m_glyph_pending = false;
        return 1;
    }

    // Copies a rectangle from `src` to `dst` through a temporary (the two may overlap);
    // cells whose source lies outside the screen become blank.
    static void copy_rect(Screen& s, int dst_row, int dst_col, int src_row, int src_col, int h,
                          int w) {
        Buffer& buf = s.buffer();
        if (h <= 0 || w <= 0) return;
        std::vector<Cell> copy(static_cast<std::size_t>(h) * static_cast<std::size_t>(w));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                int sr = src_row + r, sc = src_col + c;
                if (sr >= 0 && sr < s.m_rows && sc >= 0 && sc < s.m_cols)
                    copy[static_cast<std::size_t>(r * w + c)] =
                        buf.at(sr).cells[static_cast<std::size_t>(sc)];
            }
        for (int r = 0; r < h; ++r) {
            int dr = dst_row + r;
            if (dr < 0 || dr >= s.m_rows) continue;
            ScreenRow& row = buf.at(dr);
            for (int c = 0; c < w; ++c) {
                int dc = dst_col + c;
                if (dc >= 0 && dc < s.m_cols)
                    row.cells[static_cast<std::size_t>(dc)] =
                        copy[static_cast<std::size_t>(r * w + c)];
            }
            row.used = s.m_cols; // conservative: a moved cell may land anywhere in the row
        }
    }

    static void blank_rect(Screen& s, int r0, int r1, int c0, int c1) {
        Buffer& buf = s.buffer();
        r0 = std::max(r0, 0);
        r1 = std::min(r1, s.m_rows);
        c0 = std::max(c0, 0);
        c1 = std::min(c1, s.m_cols);
        if (c1 <= c0) return;
        for (int r = r0; r < r1; ++r) {
            ScreenRow& row = buf.at(r);
            if (c0 < row.used) {
                std::fill(row.cells.begin() + c0, row.cells.begin() + std::min(c1, row.used),
                          Cell{});
                if (c1 >= row.used) row.used = c0;
            }
            // A row whose end was erased no longer runs on into the next.
            if (c1 == s.m_cols) row.wrapped = false;
        }
    }

    static int scrollrect(VTermRect rect, int downward, int rightward, void* user) {
        Screen& s = self(user);
        Buffer& buf = s.buffer();
        rect.start_row = std::max(rect.start_row, 0);
        rect.end_row = std::min(rect.end_row, s.m_rows);
        rect.start_col = std::max(rect.start_col, 0);
        rect.end_col = std::min(rect.end_col, s.m_cols);
        const int h = rect.end_row - rect.start_row;
        const int w = rect.end_col - rect.start_col;
        if (h <= 0 || w <= 0) return 1;

        if (rightward == 0 && rect.start_col == 0 && rect.end_col == s.m_cols) {
            // Whole rows: rotate their indices, so a line feed costs one blank row.
            auto first = buf.order.begin() + rect.start_row;
            auto last = buf.order.begin() + rect.end_row;
            const int n = std::min(std::abs(downward), h);
            if (downward > 0) {
                std::rotate(first, first + n, last);
                for (int r = rect.end_row - n; r < rect.end_row; ++r)
                    blank_row(buf.at(r));
            } else if (downward < 0) {
                std::rotate(first, last - n, last);
                for (int r = rect.start_row; r < rect.start_row + n; ++r)
                    blank_row(buf.at(r));
            }
            if (s.m_glyph_pending && s.m_glyph_row >= rect.start_row &&
                s.m_glyph_row < rect.end_row) {
                s.m_glyph_row -= downward;
                if (s.m_glyph_row < rect.start_row || s.m_glyph_row >= rect.end_row)
                    s.m_glyph_pending = false;
            }
            return 1;
        }
        // Part of the width (insert or delete characters, side margins): move the cells.
        copy_rect(s, rect.start_row, rect.start_col, rect.start_row + downward,
                  rect.start_col + rightward, h, w);
        // What moved in from outside the rectangle is blank.
        if (downward > 0)
            blank_rect(s, rect.end_row - std::min(downward, h), rect.end_row, rect.start_col,
                       rect.end_col);
        else if (downward < 0)
            blank_rect(s, rect.start_row, rect.start_row + std::min(-downward, h), rect.start_col,
                       rect.end_col);
        if (rightward > 0)
            blank_rect(s, rect.start_row, rect.end_row, rect.end_col - std::min(rightward, w),
                       rect.end_col);
        else if (rightward < 0)
            blank_rect(s, rect.start_row, rect.end_row, rect.start_col,
                       rect.start_col + std::min(-rightward, w));
        return 1;
    }

    static int moverect(VTermRect dest, VTermRect src, void* user) {
        Screen& s = self(user);
        copy_rect(s, dest.start_row, dest.start_col, src.start_row, src.start_col,
                  std::min(dest.end_row - dest.start_row, src.end_row - src.start_row),
                  std::min(dest.end_col - dest.start_col, src.end_col - src.start_col));
        return 1;
    }

    static int erase(VTermRect rect, int, void* user) {
        blank_rect(self(user), rect.start_row, rect.end_row, rect.start_col, rect.end_col);
        return 1;
    }

    static int initpen(void* user) {
        self(user).m_pen_fg = CellColor{};
        return 1;
    }

    static int setpenattr(VTermAttr attr, VTermValue* val, void* user) {
        if (attr != VTERM_ATTR_FOREGROUND) return 1;
        CellColor fg;
        const VTermColor& c = val->color;
        // The default-colour flag first: libvterm also fills in an index or RGB value for it.
        if (VTERM_COLOR_IS_DEFAULT_FG(&c)) {
            fg.kind = CellColor::Kind::Default;
        } else if (VTERM_COLOR_IS_INDEXED(&c)) {
            fg.kind = CellColor::Kind::Indexed;
            fg.index = c.indexed.idx;
        } else {
            fg.kind = CellColor::Kind::Rgb;
            fg.r = c.rgb.red;
            fg.g = c.rgb.green;
            fg.b = c.rgb.blue;
        }
        self(user).m_pen_fg = fg;
        return 1;
    }

    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        Screen& s = self(user);
        if (prop == VTERM_PROP_ALTSCREEN) {
            bool on = val->boolean != 0;
            if (on && !s.m_alt_active) s.clear_rows(s.m_alt);
            s.m_alt_active = on;
            s.m_glyph_pending = false;
        }
        return 1; // accepted, so libvterm keeps the property (the alternate screen included)
    }

    static int bell(void* user) {
        ++self(user).m_bells;
        return 1;
    }

    static int resize(int rows, int cols, VTermPos* delta, void* user) {
        Screen& s = self(user);
        VTermPos cursor{};
        vterm_state_get_cursorpos(vterm_obtain_state(s.m_vt), &cursor);
        // Keep the cursor's row on screen when rows go: drop rows from the top.
        int drop = rows < s.m_rows ? std::max(0, cursor.row - (rows - 1)) : 0;
        s.resize_buffer(s.m_main, rows, cols, s.m_alt_active ? 0 : drop);
        s.resize_buffer(s.m_alt, rows, cols, s.m_alt_active ? drop : 0);
        if (delta) delta->row -= drop;
        s.m_rows = rows;
        s.m_cols = cols;
        s.m_glyph_pending = false;
        return 1;
    }

    // A line turned double-width shows only its left half: the right half is cleared.
    static int setlineinfo(int row, const VTermLineInfo* now, const VTermLineInfo* before,
                           void* user) {
        Screen& s = self(user);
        if (now->doublewidth &&
            (now->doublewidth != before->doublewidth || now->doubleheight != before->doubleheight))
            blank_rect(s, row, row + 1, s.m_cols / 2, s.m_cols);
        return 1;
    }
};

namespace {
const VTermStateCallbacks kStateCallbacks = {
    Screen::Callbacks::putglyph,   Screen::Callbacks::movecursor,  Screen::Callbacks::scrollrect,
    Screen::Callbacks::moverect,   Screen::Callbacks::erase,       Screen::Callbacks::initpen,
    Screen::Callbacks::setpenattr, Screen::Callbacks::settermprop, Screen::Callbacks::bell,
    Screen::Callbacks::resize,     Screen::Callbacks::setlineinfo,
};
} // namespace

Screen::Screen(int rows, int cols) : m_rows(clamp_rows(rows)), m_cols(clamp_cols(cols)) {
    resize_buffer(m_main, m_rows, m_cols, 0);
    resize_buffer(m_alt, m_rows, m_cols, 0);
    m_pool = std::make_unique<VtermPool>();
    // libvterm keeps the pointer to these functions, not a copy.
    static VTermAllocatorFunctions alloc{VtermPool::alloc, VtermPool::release};
    m_vt = vterm_new_with_allocator(m_rows, m_cols, &alloc, m_pool.get());
    vterm_set_utf8(m_vt, 1);
    vterm_output_set_callback(m_vt, discard_output, nullptr);
    VTermState* state = vterm_obtain_state(m_vt);
    vterm_state_set_callbacks(state, &kStateCallbacks, this);
    vterm_state_reset(state, 1);
}

Screen::~Screen() {
    if (m_vt) vterm_free(m_vt);
}

void Screen::write_vterm(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t n = std::min(bytes.size(), kFeedPiece);
        if (n < bytes.size()) {
            std::size_t cut = n;
            // Before an ASCII byte that follows an ASCII byte: a broken UTF-8 sequence split
            // off from the byte that ends it would decode differently.
            while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) >= 0x80 ||
                               static_cast<unsigned char>(bytes[cut - 1]) >= 0x80))
                --cut;
            if (cut == 0) { // no ASCII byte: cut before a lead byte instead
                cut = n;
                while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
                    --cut;
            }
            n = cut > 0 ? cut : n;
        }
        vterm_input_write(m_vt, bytes.data(), n);
        bytes.remove_prefix(n);
    }
}

void Screen::feed_vterm(std::string_view bytes) {
    bytes = m_csi_guard.filter(bytes, m_guarded);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (p[i] >= 0xC2 && m_parse == Parse::Normal) {
            // Text: a character libvterm counts apart from the page goes in as its stand-in.
            char32_t cp = 0;
            const std::size_t len = decode_utf8(p + i, bytes.size() - i, cp);
            const char32_t given = len > 0 ? StandIns::get().to_vterm(cp) : cp;
            if (given != cp) {
                write_vterm(bytes.substr(start, i - start));
                if (given) {
                    std::string stand_in;
                    append_utf8(stand_in, given);
                    write_vterm(stand_in);
                } else {
                    join_mark(cp);
                }
                for (std::size_t k = 0; k < len; ++k)
                    mirror(p[i + k]); // a whole character: the parser stays in text
                start = i + len;
                i += len - 1;
                continue;
            }
        }
        const int alt = mirror(static_cast<unsigned char>(bytes[i]));
        if (alt == 0) continue;
        // libvterm 0.1.4 knows only 1047 and 1049: the legacy mode 47 switches like 1047.
        write_vterm(bytes.substr(start, i + 1 - start));
        start = i + 1;
        write_vterm(alt == kAlt47On ? "\x1b[?1047h" : "\x1b[?1047l");
    }
    write_vterm(bytes.substr(start));
}

// A mark the page joins to the cell before the cursor (the glyph under it while a wrap is
// pending; the left half of a wide character), where libvterm would give it a cell of its own.
void Screen::join_mark(char32_t mark) {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
    int col = pos.col - 1;
    // libvterm's cursor stays on the glyph it just printed when a wrap is pending.
    if (m_glyph_pending && m_vt_glyph_last && pos.row == m_vt_glyph_row &&
        pos.col == m_vt_glyph_col)
        col = pos.col;
    if (pos.row < 0 || pos.row >= m_rows || col < 0 || col >= m_cols) return;
    ScreenRow& row = buffer().at(pos.row);
    if (row.cells[static_cast<std::size_t>(col)].wide_continuation && col > 0) --col;
    Cell& cell = row.cells[static_cast<std::size_t>(col)];
    int k = 0;
    while (k < kMaxCellChars && cell.chars[k])
        ++k;
    if (k == kMaxCellChars) return;
    cell.chars[k] = mark;
    if (col + 1 > row.used) row.used = col + 1;
}

void Screen::reset_modes() {
    m_insert = false;
    m_origin = false;
    m_newline = false;
    m_lr_margins = false;
    m_full_region = true;
    m_g0_ascii = true;
    m_gl = 0;
    m_single_shift = false;
}

bool Screen::shortcut_allowed() const {
    return m_parse == Parse::Normal && m_text_clean && !m_insert && !m_origin && m_g0_ascii &&
           m_gl == 0 && !m_single_shift && !m_odd_lines;
}

// Follows libvterm's parser byte by byte (same states, same rules for C0 controls, CAN/SUB,
// ESC, strings and CSI), tracking only what decides where a printable byte goes.
int Screen::mirror(unsigned char c) {
    if (c == 0x00 || c == 0x7f) return 0;
    if (c == 0x18 || c == 0x1a) {
        m_parse = Parse::Normal;
        return 0;
    }
    if (c == 0x1b) {
        m_seq.clear();
        m_parse = m_parse == Parse::String ? Parse::StringEsc : Parse::Esc;
        return 0;
    }
    if (c == 0x07 && m_parse == Parse::String) {
        m_parse = Parse::Normal;
        return 0;
    }
    if (c < 0x20) {
        if (c == 0x0e) m_gl = 1; // SO
        if (c == 0x0f) m_gl = 0; // SI
        return 0;
    }
    switch (m_parse) {
    case Parse::StringEsc:
        if (c == 0x5c) {
            m_parse = Parse::Normal;
            return 0;
        }
        m_parse = Parse::Esc;
        [[fallthrough]];
    case Parse::Esc:
        if (c == 0x50 || c == 0x5d) {
            m_parse = Parse::String;
        } else if (c == 0x5b) {
            m_seq.clear();
            m_parse = Parse::CsiLeader;
        } else if (c >= 0x20 && c <= 0x2f) {
            m_seq.push_back(static_cast<char>(c));
        } else if (m_seq.empty() && c >= 0x40 && c < 0x60) {
            if (c == 'N' || c == 'O') m_single_shift = true; // SS2, SS3
            m_parse = Parse::Normal;
        } else if (c >= 0x30 && c < 0x7f) {
            if (m_seq.empty()) {
                if (c == 'c') reset_modes();                       // RIS
                if (c == 'n' || c == 'o') m_gl = c == 'n' ? 2 : 3; // LS2, LS3
            } else if (m_seq == "(") {
                m_g0_ascii = c == 'B';
            } else if (m_seq == "#") {
                m_odd_lines = true;
            }
            m_parse = Parse::Normal;
        }
        return 0;
    case Parse::CsiLeader:
        if (c >= 0x3c && c <= 0x3f) {
            m_seq.push_back(static_cast<char>(c));
            return 0;
        }
        m_parse = Parse::CsiArgs;
        [[fallthrough]];
    case Parse::CsiArgs:
        if ((c >= '0' && c <= '9') || c == ':' || c == ';') {
            m_seq.push_back(static_cast<char>(c));
            return 0;
        }
        m_parse = Parse::CsiIntermed;
        [[fallthrough]];
    case Parse::CsiIntermed:
        if (c >= 0x20 && c <= 0x2f) {
            m_seq.push_back(static_cast<char>(c));
            return 0;
        }
        m_parse = Parse::Normal;
        if (c >= 0x40 && c <= 0x7e) return mirror_csi_end(c);
        return 0;
    case Parse::String:
        return 0;
    case Parse::Normal:
        // Clean again only once a sequence is complete; anything odd stays unclean until an
        // ASCII byte has gone through libvterm's decoder.
        if (c < 0x80) {
            m_utf8_left = 0;
            m_text_clean = true;
        } else if (c >= 0xC2 && c <= 0xF4) {
            m_utf8_left = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            m_text_clean = false;
        } else if (c <= 0xBF && m_utf8_left > 0) {
            m_text_clean = --m_utf8_left == 0;
        } else {
            m_utf8_left = 0;
            m_text_clean = false;
        }
        m_single_shift = false;
        return 0;
    }
    return 0;
}

int Screen::mirror_csi_end(unsigned char final) {
    const bool dec = !m_seq.empty() && m_seq[0] == '?';
    const bool plain = m_seq.empty() || (m_seq[0] >= '0' && m_seq[0] <= ';');
    int alt = 0;
    if ((final == 'h' || final == 'l') && (plain || dec)) {
        std::size_t i = dec ? 1 : 0;
        while (i <= m_seq.size()) {
            std::size_t end = m_seq.find_first_of(";:", i);
            if (end == std::string::npos) end = m_seq.size();
            std::string_view arg = std::string_view(m_seq).substr(i, end - i);
            if (!dec && arg == "4") m_insert = final == 'h';
            if (!dec && arg == "20") m_newline = final == 'h';
            if (dec && arg == "69") m_lr_margins = final == 'h';
            if (dec && arg == "6") m_origin = final == 'h';
            if (dec && arg == "47") alt = final == 'h' ? kAlt47On : kAlt47Off;
            i = end + 1;
        }
    }
    // Any scroll-region change but a plain reset leaves the region to libvterm.
    if (final == 'r') m_full_region = m_seq.empty();
    // libvterm 0.1.4 leaves every mode as it is on a soft reset (CSI ! p): so does the mirror;
    // the scroll region is left to libvterm.
    if (final == 'p' && m_seq == "!") m_full_region = false;
    return alt;
}

std::string_view Screen::drop_strings(std::string_view bytes, std::string& kept) {
    if (bytes.empty()) return bytes;
    if (m_drop == Drop::Text && !std::memchr(bytes.data(), 0x1b, bytes.size())) return bytes;
    kept.clear();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    std::size_t copied = 0; // bytes before this are kept or dropped already
    auto keep_to = [&](std::size_t at) {
        kept.append(bytes.data() + copied, at - copied);
        copied = at;
    };
    if (m_drop == Drop::Esc) { // an ESC held back at the end of the last feed
        if (starts_dropped_string(static_cast<unsigned char>(bytes[0]))) {
            m_drop = Drop::String;
            i = copied = 1;
        } else {
            kept.push_back('\x1b');
            m_drop = Drop::Text;
        }
    }
    while (i < n) {
        if (m_drop == Drop::Text) {
            const void* esc = std::memchr(bytes.data() + i, 0x1b, n - i);
            if (!esc) break;
            const auto e = static_cast<std::size_t>(static_cast<const char*>(esc) - bytes.data());
            if (e + 1 == n) { // what follows decides: hold the ESC back
                keep_to(e);
                copied = n;
                m_drop = Drop::Esc;
                break;
            }
            if (starts_dropped_string(static_cast<unsigned char>(bytes[e + 1]))) {
                keep_to(e);
                i = copied = e + 2;
                m_drop = Drop::String;
            } else {
                i = e + 1;
            }
        } else if (m_drop == Drop::String) {
            // Ended by ST, by BEL as libvterm ends its own strings, or cancelled by CAN or SUB.
            std::size_t j = i;
            while (j < n && bytes[j] != '\x07' && bytes[j] != '\x18' && bytes[j] != '\x1a' &&
                   bytes[j] != '\x1b')
                ++j;
            if (j == n) {
                i = copied = n;
                break;
            }
            m_drop = bytes[j] == '\x1b' ? Drop::StringEsc : Drop::Text;
            i = copied = j + 1;
        } else { // StringEsc: ST ends the string; any other ESC starts a new sequence
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c == '\\') {
                m_drop = Drop::Text;
                i = copied = i + 1;
            } else if (starts_dropped_string(c)) {
                m_drop = Drop::String;
                i = copied = i + 1;
            } else {
                kept.push_back('\x1b');
                m_drop = Drop::Text;
            }
        }
    }
    if (copied == 0 && kept.empty()) return bytes;
    keep_to(n);
    return kept;
}

void Screen::feed(std::string_view bytes) {
    if (!bytes.empty()) ++m_changes;
    std::string_view kept = drop_strings(bytes, m_drop_kept);
    // A character split between two reads is held back and fed with the next, so the direct
    // path sees it whole (and libvterm sees a broken one together with what ends it).
    std::string joined;
    if (!m_utf8_held.empty()) {
        joined.swap(m_utf8_held);
        joined.append(kept.data(), kept.size());
        kept = joined;
    }
    const std::size_t tail = incomplete_utf8_tail(kept);
    m_utf8_held.assign(kept.substr(kept.size() - tail));
    feed_filtered(kept.substr(0, kept.size() - tail));
}

void Screen::feed_filtered(std::string_view bytes) {
    m_run_utf8 = false;
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const bool direct = shortcut_allowed() && !m_newline && !m_lr_margins && m_cursor_on_screen;
        if (direct) {
            i = feed_direct(bytes, i);
            if (i >= n) break;
        }
        // libvterm takes what the direct path cannot: one sequence or character, or, while the
        // modes rule the direct path out, everything up to the next escape.
        std::size_t j;
        if (direct) {
            j = fallback_end(bytes, i);
        } else {
            const void* esc = std::memchr(bytes.data() + i + 1, 0x1b, n - i - 1);
            j = esc ? static_cast<std::size_t>(static_cast<const char*>(esc) - bytes.data()) : n;
        }
        sync_vterm();
        feed_fallback(bytes.substr(i, j - i), direct);
        i = j;
    }
    sync_vterm();
}

// libvterm 0.1.4 repeats only a character it printed itself, and loops forever when it printed
// none; most text goes straight to the grid. So REP becomes the text it stands for here.
std::size_t Screen::feed_repeat(std::string_view unit) {
    if (unit.size() < 3 || unit[0] != '\x1b' || unit[1] != '[') return 0;
    std::size_t i = 2;
    long count = 0;
    while (i < unit.size() && unit[i] >= '0' && unit[i] <= '9') {
        count = std::min<long>(count * 10 + (unit[i] - '0'), 1L << 20);
        ++i;
    }
    if (i >= unit.size() || unit[i] != 'b') return 0;
    const long cells = static_cast<long>(m_rows) * m_cols;
    if (m_repeat_char) {
        std::string glyph;
        append_utf8(glyph, m_repeat_char);
        std::string text;
        for (long n = std::min(std::max(count, 1L), cells); n > 0; --n)
            text += glyph;
        feed_filtered(text);
    }
    return i + 1;
}

void Screen::feed_fallback(std::string_view unit, bool direct) {
    if (const std::size_t rep = feed_repeat(unit)) {
        unit.remove_prefix(rep);
        if (unit.empty()) return;
    }
    // libvterm decodes a text run that started with a non-ASCII byte in one piece, and then
    // combines marks with an ASCII base in that piece; a piece that starts with the base
    // decodes it on its own, and at the edge of the screen a mark in a later piece is no
    // longer combined. Where the run began earlier, write that combination as libvterm would.
    if (direct && m_run_utf8 && unit.size() > 1 &&
        is_ascii_text(static_cast<unsigned char>(unit[0]))) {
        feed_vterm(unit.substr(0, 1));
        read_cursor();
        if (m_cur_row != m_vt_glyph_row || m_cur_col != m_vt_glyph_col + 1) {
            uint32_t chars[kMaxCellChars + 1] = {static_cast<unsigned char>(unit[0])};
            int k = 1;
            const auto* p = reinterpret_cast<const unsigned char*>(unit.data());
            char32_t cp = 0;
            for (std::size_t at = 1; at < unit.size() && k < kMaxCellChars;) {
                const std::size_t len = decode_utf8(p + at, unit.size() - at, cp);
                chars[k++] = static_cast<uint32_t>(cp);
                at += len;
            }
            VTermGlyphInfo info{};
            info.chars = chars;
            info.width = 1;
            Callbacks::putglyph(&info, VTermPos{m_vt_glyph_row, m_vt_glyph_col}, this);
            return;
        }
        unit.remove_prefix(1);
    }
    feed_vterm(unit);
    read_cursor();
    for (char c : unit) {
        if (static_cast<unsigned char>(c) >= 0x80)
            m_run_utf8 = true;
        else if (static_cast<unsigned char>(c) < 0x20)
            m_run_utf8 = false;
    }
}

void Screen::read_cursor() {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
    m_cur_row = m_vt_row = pos.row;
    m_cur_col = m_vt_col = pos.col;
    m_wrap_maybe = m_vt_wrap_maybe = pos.col >= m_cols - 2;
    // libvterm 0.1.4 can leave its cursor off the screen (left and right margins): the
    // direct path waits until it is back.
    m_cursor_on_screen = pos.row >= 0 && pos.row < m_rows && pos.col >= 0 && pos.col < m_cols;
}

void Screen::sync_vterm() {
    const bool move =
        m_cur_row != m_vt_row || m_cur_col != m_vt_col || (m_vt_wrap_maybe && !m_wrap_maybe);
    if (!move && !m_pen_stale && !m_combine_stale) return;
    std::string seq;
    const auto num = [&](int n) { seq += std::to_string(n); };
    const auto move_to = [&](int row, int col) {
        seq += "\x1b[";
        num(row + 1);
        seq += ';';
        num(col + 1);
        seq += 'H';
    };
    if (m_pen_stale) {
        const CellColor& fg = m_pen_fg;
        if (fg.kind == CellColor::Kind::Default) {
            seq += "\x1b[39m";
        } else if (fg.kind == CellColor::Kind::Indexed) {
            seq += "\x1b[38;5;";
            num(fg.index);
            seq += 'm';
        } else {
            seq += "\x1b[38;2;";
            num(fg.r);
            seq += ';';
            num(fg.g);
            seq += ';';
            num(fg.b);
            seq += 'm';
        }
    }
    if (m_combine_stale) {
        // libvterm combines a following mark with the last glyph it printed: print the one
        // written directly again, at its place, so that glyph is it.
        move_to(m_last_row, m_last_col);
        const char32_t glyph = StandIns::get().to_vterm(m_last_glyph);
        append_utf8(seq, glyph ? glyph : m_last_glyph);
    }
    // A cursor move through libvterm also ends any pending wrap, as the moves it stands for
    // did (and after a direct glyph there is none).
    if (move || m_combine_stale) move_to(m_cur_row, m_cur_col);
    m_replay = true;
    vterm_input_write(m_vt, seq.data(), seq.size());
    m_replay = false;
    if (m_combine_stale) {
        m_vt_glyph_row = m_last_row;
        m_vt_glyph_col = m_last_col;
        m_vt_glyph_chars = 1;
        m_vt_glyph_last = true;
    }
    if (move || m_combine_stale) {
        m_vt_row = m_cur_row;
        m_vt_col = m_cur_col;
        m_vt_wrap_maybe = m_wrap_maybe = false;
    }
    m_pen_stale = m_combine_stale = false;
}

std::size_t Screen::feed_direct(std::string_view bytes, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    while (i < n) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c != 0x7f) {
            // Glyphs stay clear of the last two columns, where libvterm's pending wrap lives.
            if (m_wrap_maybe) return i;
            const std::size_t j = direct_text(p, n, i);
            if (j == i) return i;
            i = j;
            continue;
        }
        m_run_utf8 = false;
        if (c == '\r') {
            direct_move(m_cur_row, 0, false);
        } else if (c == '\n') {
            if (!m_full_region) return i; // the scroll region is libvterm's to know
            direct_line_feed();
        } else if (c == 0x07) {
            ++m_bells;
        } else if (c == 0x1b) {
            const std::size_t j = direct_csi(bytes, i);
            if (j == i) return i;
            i = j;
            continue;
        } else {
            return i;
        }
        ++i;
    }
    return i;
}

std::size_t Screen::fallback_end(std::string_view bytes, std::size_t i) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const unsigned char c = p[i];
    char32_t cp = 0;
    std::size_t len = c >= 0x80 ? decode_utf8(p + i, n - i, cp) : is_ascii_text(c) ? 1 : 0;
    if (len > 0) {
        // A character goes with the marks that follow it: libvterm does not always combine
        // a mark that comes in a later write (not at a pending wrap).
        std::size_t j = i + len;
        while (j < n && p[j] >= 0x80 && (len = decode_utf8(p + j, n - j, cp)) > 0 &&
               cell_width(cp) == 0)
            j += len;
        return j;
    }
    if (c >= 0x80) {
        // libvterm decodes a broken sequence differently when what ends it comes in another
        // write: give it up to and with the next ASCII byte.
        std::size_t j = i + 1;
        while (j < n && p[j] >= 0x80)
            ++j;
        return std::min(n, j + 1);
    }
    if (c != 0x1b || i + 1 >= n) return i + 1;
    std::size_t j = i + 2;
    const unsigned char kind = p[i + 1];
    if (kind == '[') {
        // Up to the final byte; an ESC, CAN or SUB inside ends it for the next piece.
        for (; j < n; ++j) {
            if (p[j] == 0x1b || p[j] == 0x18 || p[j] == 0x1a) return j;
            if (p[j] >= 0x40 && p[j] <= 0x7e) return j + 1;
        }
        return n;
    }
    if (kind == ']' || kind == 'P') {
        for (; j < n; ++j) {
            if (p[j] == 0x07 || p[j] == 0x18 || p[j] == 0x1a) return j + 1;
            if (p[j] == 0x1b) return j + 1 < n && p[j + 1] == '\\' ? j + 2 : j;
        }
        return n;
    }
    j = i + 1;
    while (j < n && p[j] >= 0x20 && p[j] <= 0x2f)
        ++j;
    return std::min(n, j + 1);
}

std::size_t Screen::direct_csi(std::string_view bytes, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    if (i + 2 >= n || p[i + 1] != '[') return i;
    // Only plain decimal parameters, as many as libvterm keeps, of a size it reads alike.
    constexpr int kMaxArgs = 16;
    int args[kMaxArgs];
    int count = 0;
    int value = -1; // -1: the parameter is missing
    int digits = 0;
    std::size_t j = i + 2;
    for (;; ++j) {
        if (j >= n) return i;
        const unsigned char c = p[j];
        if (c >= '0' && c <= '9') {
            if (++digits > 5) return i;
            value = (value < 0 ? 0 : value * 10) + (c - '0');
        } else if (c == ';' || (c >= 0x40 && c <= 0x7e)) {
            if (count == kMaxArgs) return i;
            args[count++] = value;
            value = -1;
            digits = 0;
            if (c != ';') break;
        } else {
            return i;
        }
    }
    const unsigned char final = p[j];
    auto arg = [&](int k, int missing) { return k < count && args[k] >= 0 ? args[k] : missing; };
    auto count_arg = [&](int k) { return std::max(1, arg(k, 1)); };
    auto clamp_row = [&](int r) { return std::clamp(r, 0, m_rows - 1); };
    auto clamp_col = [&](int c) { return std::clamp(c, 0, m_cols - 1); };
    switch (final) {
    case 'm':
        if (!direct_sgr(args, count)) return i;
        break;
    case 'H':
    case 'f':
        direct_move(clamp_row(arg(0, 1) - 1), clamp_col(arg(1, 1) - 1), true);
        break;
    case 'A':
    case 'B':
        if (!m_full_region) return i; // may stop at a margin
        [[fallthrough]];
    case 'C':
    case 'D':
    case 'G':
    case 'd': {
        int row = m_cur_row, col = m_cur_col;
        if (final == 'A') row = clamp_row(row - count_arg(0));
        if (final == 'B') row = clamp_row(row + count_arg(0));
        if (final == 'C') col = clamp_col(col + count_arg(0));
        if (final == 'D') col = clamp_col(col - count_arg(0));
        if (final == 'G') col = clamp_col(arg(0, 1) - 1);
        if (final == 'd') row = clamp_row(arg(0, 1) - 1);
        if (!direct_move(row, col, false)) return i;
        break;
    }
    case 'K': {
        const int mode = arg(0, 0);
        if (count > 1 || mode > 2) return i;
        const int c0 = mode == 0 ? m_cur_col : 0;
        const int c1 = mode == 1 ? m_cur_col + 1 : m_cols;
        Callbacks::blank_rect(*this, m_cur_row, m_cur_row + 1, c0, c1);
        break;
    }
    case 'J': {
        const int mode = arg(0, 0);
        if (count > 1 || mode > 2) return i;
        if (mode == 0) {
            Callbacks::blank_rect(*this, m_cur_row, m_cur_row + 1, m_cur_col, m_cols);
            Callbacks::blank_rect(*this, m_cur_row + 1, m_rows, 0, m_cols);
        } else if (mode == 1) {
            Callbacks::blank_rect(*this, 0, m_cur_row, 0, m_cols);
            Callbacks::blank_rect(*this, m_cur_row, m_cur_row + 1, 0, m_cur_col + 1);
        } else {
            Callbacks::blank_rect(*this, 0, m_rows, 0, m_cols);
        }
        break;
    }
    default:
        return i;
    }
    return j + 1;
}

// The foreground as libvterm's SGR handling leaves it; false for anything it might read
// differently (colour sub-parameters missing or out of range), which goes through libvterm.
bool Screen::direct_sgr(const int* args, int count) {
    CellColor fg = m_pen_fg;
    for (int k = 0; k < count;) {
        const int v = args[k];
        if (v <= 0 || v == 39) {
            fg = CellColor{};
        } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
            fg = CellColor{CellColor::Kind::Indexed,
                           static_cast<std::uint8_t>(v >= 90 ? v - 90 + 8 : v - 30)};
        } else if (v == 38 || v == 48) {
            const int kind = k + 1 < count ? args[k + 1] : -1;
            const int need = kind == 5 ? 1 : kind == 2 ? 3 : -1;
            if (need < 0 || k + 2 + need > count) return false;
            for (int t = 0; t < need; ++t)
                if (args[k + 2 + t] < 0 || args[k + 2 + t] > 255) return false;
            if (v == 38) {
                CellColor c;
                if (kind == 5) {
                    c.kind = CellColor::Kind::Indexed;
                    c.index = static_cast<std::uint8_t>(args[k + 2]);
                } else {
                    c.kind = CellColor::Kind::Rgb;
                    c.r = static_cast<std::uint8_t>(args[k + 2]);
                    c.g = static_cast<std::uint8_t>(args[k + 3]);
                    c.b = static_cast<std::uint8_t>(args[k + 4]);
                }
                fg = c;
            }
            k += 2 + need;
            continue;
        }
        ++k; // attributes and background colours do not show in the grid
    }
    if (!(fg == m_pen_fg)) {
        m_pen_fg = fg;
        m_pen_stale = true;
    }
    return true;
}

std::size_t Screen::direct_text(const unsigned char* p, std::size_t n, std::size_t i) {
    Buffer& buf = buffer();
    ScreenRow& row = buf.at(m_cur_row);
    Cell* cells = row.cells.data();
    const int c0 = m_cur_col;
    const int limit = m_cols - 2; // glyphs end at or before this column
    int col = c0;
    const CellColor fg = m_pen_fg;
    // Each field stored on its own: copying a whole cell from the stack stalls on every glyph.
    auto put = [fg](Cell& cell, char32_t c, bool right_half) {
        cell.chars[0] = c;
        for (int k = 1; k < kMaxCellChars; ++k)
            cell.chars[k] = 0;
        cell.fg = fg;
        cell.wide_continuation = right_half;
    };
    char32_t last = 0;
    int last_col = c0;
    bool non_ascii = false;
    // Only the cells at the run's two ends can hold half of an older wide character: inside
    // it every cell is written afresh, left to right.
    const bool left_half_cut = cells[c0].wide_continuation && c0 > 0;
    const Cell before = left_half_cut ? cells[c0 - 1] : Cell{};
    while (i < n) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7f) {
            if (col >= limit) break;
            last_col = col;
            put(cells[col++], c, false);
            last = c;
            ++i;
            continue;
        }
        if (c < 0x80) break;
        char32_t cp = 0;
        const std::size_t len = decode_utf8(p + i, n - i, cp);
        if (len == 0) break;
        const int width = cell_width(cp);
        if (width == 0 || col + width > limit) break;
        last_col = col;
        put(cells[col++], cp, false);
        if (width == 2) put(cells[col++], 0, true);
        last = cp;
        non_ascii = true;
        i += len;
    }
    if (col == c0) return i;
    if (left_half_cut && is_wide_start(before)) cells[c0 - 1] = Cell{};
    if (cells[col].wide_continuation) cells[col] = Cell{};
    if (col > row.used) row.used = col;
    // A glyph at the start of the row below the last one got there by autowrap.
    if (m_glyph_pending && c0 == 0 && m_cur_row == m_glyph_row + 1)
        buf.at(m_glyph_row).wrapped = true;
    m_glyph_pending = true;
    m_vt_glyph_last = false;
    m_glyph_row = m_expect_row = m_cur_row;
    m_expect_col = col;
    m_last_glyph = m_repeat_char = last;
    m_last_row = m_cur_row;
    m_last_col = last_col;
    m_combine_stale = true;
    if (non_ascii) m_run_utf8 = true;
    m_cur_col = col;
    return i;
}

// A cursor move that changes the position ends any pending wrap, and so does CUP always. A
// move that may leave one in place is left to libvterm: false.
bool Screen::direct_move(int row, int col, bool clears_wrap) {
    if (row == m_cur_row && col == m_cur_col) {
        if (clears_wrap) m_wrap_maybe = false;
        return clears_wrap || !m_wrap_maybe;
    }
    VTermPos old{m_cur_row, m_cur_col};
    m_cur_row = row;
    m_cur_col = col;
    m_wrap_maybe = false;
    Callbacks::movecursor(VTermPos{row, col}, old, 1, this);
    return true;
}

void Screen::direct_line_feed() {
    if (m_cur_row == m_rows - 1) {
        Callbacks::scrollrect(VTermRect{0, m_rows, 0, m_cols}, 1, 0, this);
    } else {
        direct_move(m_cur_row + 1, m_cur_col, false);
    }
}

void Screen::resize(int rows, int cols) {
    rows = clamp_rows(rows);
    cols = clamp_cols(cols);
    if (rows == m_rows && cols == m_cols) return;
    ++m_changes;
    vterm_set_size(m_vt, rows, cols);
    read_cursor();
}

void Screen::clear_rows(Buffer& buffer) {
    for (auto& r : buffer.rows)
        blank_row(r);
}

void Screen::resize_buffer(Buffer& buffer, int new_rows, int new_cols, int drop_top) {
    // Lay the rows out in screen order again, then cut or extend them.
    std::vector<ScreenRow> rows;
    rows.reserve(static_cast<std::size_t>(new_rows));
    const int have = static_cast<int>(buffer.order.size());
    for (int r = std::max(drop_top, 0); r < have && static_cast<int>(rows.size()) < new_rows; ++r)
        rows.push_back(std::move(buffer.at(r)));
    rows.resize(static_cast<std::size_t>(new_rows));
    const bool cols_changed = !buffer.rows.empty() && new_cols != m_cols;
    for (auto& r : rows) {
        r.cells.resize(static_cast<std::size_t>(new_cols), Cell{});
        r.used = std::min(r.used, new_cols);
        // Without reflow, a row no longer runs on into the next once the width changes.
        if (cols_changed) r.wrapped = false;
    }
    buffer.rows = std::move(rows);
    buffer.order.resize(static_cast<std::size_t>(new_rows));
    for (int r = 0; r < new_rows; ++r)
        buffer.order[static_cast<std::size_t>(r)] = static_cast<std::uint16_t>(r);
}

} // namespace qv
