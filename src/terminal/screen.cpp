#include <terminal/screen.hpp>

#include <terminal/pty_state.hpp>

#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

} // namespace

struct Screen::Callbacks {
    static Screen& self(void* user) { return *static_cast<Screen*>(user); }

    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        Screen& s = self(user);
        if (pos.row < 0 || pos.row >= s.m_rows || pos.col < 0 || pos.col >= s.m_cols) return 1;
        Buffer& buf = s.buffer();
        ScreenRow& row = buf.at(pos.row);
        Cell* cells = row.cells.data();
        const int width = std::max(1, info->width);
        const int end = std::min(pos.col + width, s.m_cols);

        // Overwriting half of a wide character leaves no half-character behind.
        if (cells[pos.col].wide_continuation && pos.col > 0) cells[pos.col - 1] = Cell{};
        if (end < s.m_cols && cells[end].wide_continuation) cells[end] = Cell{};

        Cell& cell = cells[pos.col];
        int i = 0;
        for (; i < kMaxCellChars && info->chars[i]; ++i)
            cell.chars[i] = info->chars[i];
        for (; i < kMaxCellChars && cell.chars[i]; ++i)
            cell.chars[i] = 0;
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

    static int bell(void*) { return 1; }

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

    static int setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }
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

void Screen::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t n = std::min(bytes.size(), kFeedPiece);
        if (n < bytes.size()) {
            std::size_t cut = n;
            while (cut > 0 && static_cast<unsigned char>(bytes[cut]) >= 0x80)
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

void Screen::resize(int rows, int cols) {
    rows = clamp_rows(rows);
    cols = clamp_cols(cols);
    if (rows == m_rows && cols == m_cols) return;
    vterm_set_size(m_vt, rows, cols);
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
