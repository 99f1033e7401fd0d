#include <terminal/screen.hpp>

#include <terminal/pty_state.hpp>

#include <vterm.h>

#include <algorithm>

namespace qv {
namespace {

int clamp_rows(int rows) {
    return std::clamp(rows, 1, kMaxScreenRows);
}
int clamp_cols(int cols) {
    return std::clamp(cols, 1, kMaxScreenCols);
}

void blank_row(ScreenRow& row) {
    std::fill(row.cells.begin(), row.cells.end(), Cell{});
    row.wrapped = false;
}

// Replies to terminal queries are the front end's business; drop libvterm's.
void discard_output(const char*, size_t, void*) {}

} // namespace

struct Screen::Callbacks {
    static Screen& self(void* user) { return *static_cast<Screen*>(user); }

    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        Screen& s = self(user);
        auto& rows = s.buffer();
        if (pos.row < 0 || pos.row >= s.m_rows || pos.col < 0 || pos.col >= s.m_cols) return 1;
        ScreenRow& row = rows[static_cast<std::size_t>(pos.row)];
        auto& cells = row.cells;
        const int width = std::max(1, info->width);

        // Overwriting half of a wide character leaves no half-character behind.
        if (cells[pos.col].wide_continuation && pos.col > 0) cells[pos.col - 1] = Cell{};
        int end = pos.col + width;
        if (end < s.m_cols && cells[end].wide_continuation) cells[end] = Cell{};

        Cell& cell = cells[pos.col];
        int i = 0;
        for (; i < kMaxCellChars && info->chars[i]; ++i)
            cell.chars[i] = info->chars[i];
        for (; i < kMaxCellChars; ++i)
            cell.chars[i] = 0;
        cell.fg = s.m_pen_fg;
        cell.wide_continuation = false;
        for (int k = 1; k < width && pos.col + k < s.m_cols; ++k) {
            Cell& half = cells[pos.col + k];
            half = Cell{};
            half.fg = s.m_pen_fg;
            half.wide_continuation = true;
        }

        // A glyph at the start of the row below the last one, with no cursor movement in
        // between, got there by autowrap: the row above runs on into this one.
        if (s.m_glyph_pending && pos.col == 0 && pos.row == s.m_glyph_row + 1)
            rows[static_cast<std::size_t>(s.m_glyph_row)].wrapped = true;
        if (end >= s.m_cols) {
            row.wrapped = false; // set again if the next glyph wraps
            s.m_expect_row = pos.row;
            s.m_expect_col = pos.col;
        } else {
            s.m_expect_row = pos.row;
            s.m_expect_col = end;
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

    static void move_cells(Screen& s, VTermRect rect, int downward, int rightward) {
        auto& rows = s.buffer();
        const int h = rect.end_row - rect.start_row;
        const int w = rect.end_col - rect.start_col;
        if (h <= 0 || w <= 0) return;
        std::vector<Cell> copy(static_cast<std::size_t>(h) * static_cast<std::size_t>(w));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                copy[static_cast<std::size_t>(r * w + c)] =
                    rows[static_cast<std::size_t>(rect.start_row + r)]
                        .cells[static_cast<std::size_t>(rect.start_col + c)];
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                int sr = r + downward, sc = c + rightward;
                Cell& dst = rows[static_cast<std::size_t>(rect.start_row + r)]
                                .cells[static_cast<std::size_t>(rect.start_col + c)];
                if (sr >= 0 && sr < h && sc >= 0 && sc < w)
                    dst = copy[static_cast<std::size_t>(sr * w + sc)];
                else
                    dst = Cell{};
            }
        }
    }

    static int scrollrect(VTermRect rect, int downward, int rightward, void* user) {
        Screen& s = self(user);
        auto& rows = s.buffer();
        rect.start_row = std::max(rect.start_row, 0);
        rect.end_row = std::min(rect.end_row, s.m_rows);
        rect.start_col = std::max(rect.start_col, 0);
        rect.end_col = std::min(rect.end_col, s.m_cols);
        const int h = rect.end_row - rect.start_row;
        if (h <= 0 || rect.end_col <= rect.start_col) return 1;

        if (rightward == 0 && rect.start_col == 0 && rect.end_col == s.m_cols) {
            // Whole rows: rotate them, so a line feed costs one blank row, not a screen copy.
            auto first = rows.begin() + rect.start_row;
            auto last = rows.begin() + rect.end_row;
            const int n = std::min(std::abs(downward), h);
            if (downward > 0) {
                std::rotate(first, first + n, last);
                for (auto it = last - n; it != last; ++it)
                    blank_row(*it);
            } else if (downward < 0) {
                std::rotate(first, last - n, last);
                for (auto it = first; it != first + n; ++it)
                    blank_row(*it);
            }
            if (s.m_glyph_pending && s.m_glyph_row >= rect.start_row &&
                s.m_glyph_row < rect.end_row) {
                s.m_glyph_row -= downward;
                if (s.m_glyph_row < rect.start_row || s.m_glyph_row >= rect.end_row)
                    s.m_glyph_pending = false;
            }
            return 1;
        }
        move_cells(s, rect, downward, rightward);
        return 1;
    }

    static int moverect(VTermRect dest, VTermRect src, void* user) {
        Screen& s = self(user);
        auto& rows = s.buffer();
        const int h = std::min(dest.end_row - dest.start_row, src.end_row - src.start_row);
        const int w = std::min(dest.end_col - dest.start_col, src.end_col - src.start_col);
        if (h <= 0 || w <= 0) return 1;
        std::vector<Cell> copy;
        copy.reserve(static_cast<std::size_t>(h * w));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                int sr = src.start_row + r, sc = src.start_col + c;
                bool in = sr >= 0 && sr < s.m_rows && sc >= 0 && sc < s.m_cols;
                copy.push_back(
                    in ? rows[static_cast<std::size_t>(sr)].cells[static_cast<std::size_t>(sc)]
                       : Cell{});
            }
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                int dr = dest.start_row + r, dc = dest.start_col + c;
                if (dr >= 0 && dr < s.m_rows && dc >= 0 && dc < s.m_cols)
                    rows[static_cast<std::size_t>(dr)].cells[static_cast<std::size_t>(dc)] =
                        copy[static_cast<std::size_t>(r * w + c)];
            }
        return 1;
    }

    static int erase(VTermRect rect, int, void* user) {
        Screen& s = self(user);
        auto& rows = s.buffer();
        const int r0 = std::max(rect.start_row, 0), r1 = std::min(rect.end_row, s.m_rows);
        const int c0 = std::max(rect.start_col, 0), c1 = std::min(rect.end_col, s.m_cols);
        if (c1 <= c0) return 1;
        for (int r = r0; r < r1; ++r) {
            ScreenRow& row = rows[static_cast<std::size_t>(r)];
            std::fill(row.cells.begin() + c0, row.cells.begin() + c1, Cell{});
            // A row whose end was erased no longer runs on into the next.
            if (c1 == s.m_cols) row.wrapped = false;
        }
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
    m_main.assign(static_cast<std::size_t>(m_rows), ScreenRow{});
    m_alt.assign(static_cast<std::size_t>(m_rows), ScreenRow{});
    for (auto& r : m_main)
        r.cells.assign(static_cast<std::size_t>(m_cols), Cell{});
    for (auto& r : m_alt)
        r.cells.assign(static_cast<std::size_t>(m_cols), Cell{});
    m_vt = vterm_new(m_rows, m_cols);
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
    if (!bytes.empty()) vterm_input_write(m_vt, bytes.data(), bytes.size());
}

void Screen::resize(int rows, int cols) {
    rows = clamp_rows(rows);
    cols = clamp_cols(cols);
    if (rows == m_rows && cols == m_cols) return;
    vterm_set_size(m_vt, rows, cols);
}

void Screen::clear_rows(std::vector<ScreenRow>& rows) {
    for (auto& r : rows)
        blank_row(r);
}

void Screen::resize_buffer(std::vector<ScreenRow>& rows, int new_rows, int new_cols, int drop_top) {
    if (drop_top > 0)
        rows.erase(rows.begin(),
                   rows.begin() + std::min<std::ptrdiff_t>(drop_top, std::ssize(rows)));
    rows.resize(static_cast<std::size_t>(new_rows));
    const bool cols_changed = new_cols != m_cols;
    for (auto& r : rows) {
        r.cells.resize(static_cast<std::size_t>(new_cols), Cell{});
        // Without reflow, a row no longer runs on into the next once the width changes.
        if (cols_changed) r.wrapped = false;
    }
}

} // namespace qv
