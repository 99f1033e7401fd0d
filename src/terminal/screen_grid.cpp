// The cell grid and its operations, as libvterm's state machine calls them.
#include <terminal/screen_internal.hpp>

#include <core/utf8.hpp>
#include <terminal/cell_width.hpp>
#include <terminal/output_text.hpp>
#include <terminal/pty_state.hpp>
#include <terminal/unicode_text.hpp>

#include <unicode/uchar.h>
#include <vterm.h>

#include <algorithm>
#include <cstring>

namespace qv {

using namespace screen_detail;

int Screen::Callbacks::putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    Screen& s = self(user);
    if (s.m_replay) return 1;
    // libvterm is given a placeholder for every character but ASCII: the grid takes the
    // character (and any cluster) it stands for.
    char32_t chars[kMaxCellChars] = {};
    int given = 0;
    if (s.m_given) {
        for (; given < kMaxCellChars && s.m_given[given]; ++given)
            chars[given] = s.m_given[given];
        s.m_given = nullptr;
    } else {
        for (; given < kMaxCellChars && info->chars[given]; ++given)
            chars[given] = static_cast<char32_t>(info->chars[given]);
    }
    if (chars[0] && cell_width(chars[0]) > 0) s.m_repeat_char = chars[0]; // REP repeats no mark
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
    for (int i = 0; i < kMaxCellChars; ++i)
        cell.chars[i] = chars[i];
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
    // So did a wide character that no longer fitted in the last column (the row scrolled up,
    // at the bottom); as on the page, that column is cleared.
    if (width == 2 && pos.col == 0 && s.m_cols > 1 && s.m_before_col == s.m_cols - 1 &&
        s.m_autowrap) {
        const int above = pos.row == s.m_before_row + 1 ? s.m_before_row
                          : pos.row == s.m_before_row   ? pos.row - 1
                                                        : -1;
        if (above >= 0) {
            ScreenRow& prev = buf.at(above);
            prev.wrapped = true;
            Cell& last = prev.cells[static_cast<std::size_t>(s.m_cols - 1)];
            if (last.wide_continuation) prev.cells[static_cast<std::size_t>(s.m_cols - 2)] = Cell{};
            last = Cell{};
        }
    }
    s.m_before_row = pos.row;
    s.m_before_col = pos.col + width; // the number of columns when a wrap is pending
    s.m_expect_row = pos.row;
    if (pos.col + width >= s.m_cols) {
        row.wrapped = false; // set again if the next glyph wraps
        s.m_expect_col = pos.col;
    } else {
        s.m_expect_col = pos.col + width;
    }
    s.m_glyph_pending = true;
    s.m_glyph_row = pos.row;
    s.m_join_row = pos.row;
    s.m_join_col = pos.col;
    return 1;
}

int Screen::Callbacks::movecursor(VTermPos pos, VTermPos old, int, void* user) {
    Screen& s = self(user);
    // libvterm reports the cursor once after a run of glyphs, and also one left where it
    // was: where the last glyph left it, a wrap pending there stays.
    if (pos.row == old.row && pos.col == old.col) return 1;
    if (s.m_glyph_pending && pos.row == s.m_expect_row && pos.col == s.m_expect_col) return 1;
    s.m_before_row = pos.row;
    s.m_before_col = pos.col;
    if (s.m_replay) return 1;
    if (s.m_glyph_pending && (pos.row != s.m_expect_row || pos.col != s.m_expect_col))
        s.m_glyph_pending = false;
    return 1;
}

// Copies a rectangle from `src` to `dst` through a temporary (the two may overlap);
// cells whose source lies outside the screen become blank.
void Screen::Callbacks::copy_rect(Screen& s, int dst_row, int dst_col, int src_row, int src_col,
                                  int h, int w) {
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
                row.cells[static_cast<std::size_t>(dc)] = copy[static_cast<std::size_t>(r * w + c)];
        }
        row.used = s.m_cols; // conservative: a moved cell may land anywhere in the row
    }
}

void Screen::Callbacks::blank_rect(Screen& s, int r0, int r1, int c0, int c1) {
    Buffer& buf = s.buffer();
    r0 = std::max(r0, 0);
    r1 = std::min(r1, s.m_rows);
    c0 = std::max(c0, 0);
    c1 = std::min(c1, s.m_cols);
    if (c1 <= c0) return;
    for (int r = r0; r < r1; ++r) {
        ScreenRow& row = buf.at(r);
        if (c0 < row.used) {
            std::fill(row.cells.begin() + c0, row.cells.begin() + std::min(c1, row.used), Cell{});
            if (c1 >= row.used) row.used = c0;
        }
        // A row whose end was erased no longer runs on into the next.
        if (c1 == s.m_cols) row.wrapped = false;
    }
}

int Screen::Callbacks::scrollrect(VTermRect rect, int downward, int rightward, void* user) {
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
        if (s.m_glyph_pending && s.m_glyph_row >= rect.start_row && s.m_glyph_row < rect.end_row) {
            s.m_glyph_row -= downward;
            if (s.m_glyph_row < rect.start_row || s.m_glyph_row >= rect.end_row)
                s.m_glyph_pending = false;
        }
        return 1;
    }
    // Part of the width (insert or delete characters, side margins): move the cells. A wide
    // character cut in two by the edit goes whole, as on the page: the left half before the
    // edit's column, and one shifted out of its last column or left without its left half.
    const bool sideways = downward == 0 && rightward != 0;
    std::vector<std::uint8_t> cut; // per row: 1 the cell before, 2 the last cell, 4 the first
    if (sideways) {
        const int pos = rect.start_col, end = rect.end_col, n = std::abs(rightward);
        cut.resize(static_cast<std::size_t>(h));
        for (int r = 0; r < h; ++r) {
            const Cell* cells = buf.at(rect.start_row + r).cells.data();
            std::uint8_t c = pos > 0 && cells[pos].wide_continuation ? 1 : 0;
            if (rightward < 0 && end == s.m_cols && end - n > pos &&
                cells[end - n].wide_continuation)
                c |= 2;
            cut[static_cast<std::size_t>(r)] = c;
        }
    }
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
    for (int r = 0; sideways && r < h; ++r) {
        Cell* cells = buf.at(rect.start_row + r).cells.data();
        const std::uint8_t c = cut[static_cast<std::size_t>(r)];
        if (c & 1) cells[rect.start_col - 1] = Cell{};
        if (c & 2) cells[s.m_cols - 1] = Cell{};
        if (rightward > 0 && cells[rect.start_col].wide_continuation)
            cells[rect.start_col] = Cell{};
    }
    return 1;
}

int Screen::Callbacks::moverect(VTermRect dest, VTermRect src, void* user) {
    Screen& s = self(user);
    copy_rect(s, dest.start_row, dest.start_col, src.start_row, src.start_col,
              std::min(dest.end_row - dest.start_row, src.end_row - src.start_row),
              std::min(dest.end_col - dest.start_col, src.end_col - src.start_col));
    return 1;
}

void Screen::Callbacks::erase_rect(Screen& s, int r0, int r1, int c0, int c1) {
    // An erase that cuts a wide character in two erases all of it, as on the page.
    for (int r = std::max(r0, 0); r < std::min(r1, s.m_rows) && c0 < c1; ++r) {
        Cell* cells = s.buffer().at(r).cells.data();
        if (c0 > 0 && c0 < s.m_cols && cells[c0].wide_continuation) cells[c0 - 1] = Cell{};
        if (c1 > 0 && c1 < s.m_cols && cells[c1].wide_continuation) cells[c1] = Cell{};
    }
    blank_rect(s, r0, r1, c0, c1);
}

int Screen::Callbacks::erase(VTermRect rect, int, void* user) {
    erase_rect(self(user), rect.start_row, rect.end_row, rect.start_col, rect.end_col);
    return 1;
}

int Screen::Callbacks::initpen(void* user) {
    self(user).m_pen_fg = CellColor{};
    return 1;
}

int Screen::Callbacks::setpenattr(VTermAttr attr, VTermValue* val, void* user) {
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

int Screen::Callbacks::settermprop(VTermProp prop, VTermValue* val, void* user) {
    Screen& s = self(user);
    if (prop == VTERM_PROP_ALTSCREEN) {
        bool on = val->boolean != 0;
        if (on && !s.m_alt_active) s.clear_rows(s.m_alt);
        s.m_alt_active = on;
        s.m_glyph_pending = false;
    }
    return 1; // accepted, so libvterm keeps the property (the alternate screen included)
}

int Screen::Callbacks::bell(void* user) {
    ++self(user).m_bells;
    return 1;
}

int Screen::Callbacks::resize(int rows, int cols, VTermPos* delta, void* user) {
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
int Screen::Callbacks::setlineinfo(int row, const VTermLineInfo* now, const VTermLineInfo* before,
                                   void* user) {
    Screen& s = self(user);
    if (now->doublewidth &&
        (now->doublewidth != before->doublewidth || now->doubleheight != before->doubleheight))
        blank_rect(s, row, row + 1, s.m_cols / 2, s.m_cols);
    return 1;
}

const VTermStateCallbacks kScreenCallbacks = {
    Screen::Callbacks::putglyph,   Screen::Callbacks::movecursor,  Screen::Callbacks::scrollrect,
    Screen::Callbacks::moverect,   Screen::Callbacks::erase,       Screen::Callbacks::initpen,
    Screen::Callbacks::setpenattr, Screen::Callbacks::settermprop, Screen::Callbacks::bell,
    Screen::Callbacks::resize,     Screen::Callbacks::setlineinfo,
};

void Screen::resize(int rows, int cols) {
    rows = clamp_rows(rows);
    cols = clamp_cols(cols);
    if (rows == m_rows && cols == m_cols) return;
    ++m_changes;
    vterm_set_size(m_vt, rows, cols);
    // The page scrolls the whole screen again after a resize. libvterm 0.1.4 keeps the region,
    // its top even below the new last row, where its next scroll moves a negative length over
    // its memory: the region goes, the cursor stays (no sequence is cut in two by this).
    if (!m_full_region && m_parse == Parse::Normal && m_text_clean) {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
        m_replay = true;
        write_vterm("\x1b[r\x1b[" + std::to_string(pos.row + 1) + ';' +
                    std::to_string(pos.col + 1) + 'H');
        m_replay = false;
        m_full_region = true;
    }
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
