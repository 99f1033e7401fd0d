// The grid's named operations, each as the page's emulator does it.
#include <terminal/screen_grid.hpp>

#include <terminal/cell_width.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <type_traits>

namespace qv {

namespace {

int width_at(const ScreenRow& row, long i) {
    return i >= 0 && i < static_cast<long>(row.cells.size())
               ? row.cells[static_cast<std::size_t>(i)].width()
               : 0;
}

bool content_at(const ScreenRow& row, long i) {
    return i >= 0 && i < static_cast<long>(row.cells.size()) &&
           row.cells[static_cast<std::size_t>(i)].chars[0] != 0;
}

static_assert(std::is_trivially_copyable_v<Cell>);

// A blank cell is all zero bytes: a run of them is one memset (a loop of cell stores costs a
// line feed several times as much).
void blank_cells(Cell* cells, long n) {
    if (n > 0)
        std::memset(static_cast<void*>(cells), 0, static_cast<std::size_t>(n) * sizeof(Cell));
}

void blank_whole_row(ScreenRow& row) {
    blank_cells(row.cells.data(), row.used);
    row.used = 0;
    row.continued = false;
    row.wrapped = false;
}

int clamp_int(long v) {
    return static_cast<int>(std::clamp<long>(v, INT_MIN / 2, INT_MAX / 2));
}

} // namespace

namespace row_ops {

void blank(ScreenRow& row, int i) {
    if (i < 0 || i >= static_cast<int>(row.cells.size())) return;
    row.cells[static_cast<std::size_t>(i)] = Cell{};
}

void insert_cells(ScreenRow& row, int pos, int n) {
    const int len = static_cast<int>(row.cells.size());
    pos %= len;
    n = std::max(n, 0);
    Cell* cells = row.cells.data();
    if (pos && cells[pos - 1].width() == 2) blank(row, pos - 1);
    if (n < len - pos) {
        for (int i = len - pos - n - 1; i >= 0; --i)
            cells[pos + n + i] = cells[pos + i];
        for (int i = 0; i < n; ++i)
            cells[pos + i] = Cell{};
    } else {
        for (int i = pos; i < len; ++i)
            cells[i] = Cell{};
    }
    if (cells[len - 1].width() == 2) blank(row, len - 1);
    if (pos < row.used)
        row.used = static_cast<int>(std::min<long>(len, static_cast<long>(row.used) + n));
}

void delete_cells(ScreenRow& row, int pos, int n) {
    const int len = static_cast<int>(row.cells.size());
    pos %= len;
    n = std::max(n, 0);
    Cell* cells = row.cells.data();
    if (n < len - pos) {
        for (int i = 0; i < len - pos - n; ++i)
            cells[pos + i] = cells[pos + n + i];
        for (int i = len - n; i < len; ++i)
            cells[i] = Cell{};
    } else {
        for (int i = pos; i < len; ++i)
            cells[i] = Cell{};
    }
    if (pos && cells[pos - 1].width() == 2) blank(row, pos - 1);
    if (cells[pos].width() == 0 && !cells[pos].chars[0]) blank(row, pos);
    if (pos < row.used) row.used = std::max(pos, row.used - std::min(n, row.used));
}

void replace_cells(ScreenRow& row, int start, int end) {
    const int len = static_cast<int>(row.cells.size());
    if (start && width_at(row, start - 1) == 2) blank(row, start - 1);
    if (end < len && width_at(row, end - 1) == 2) blank(row, end);
    // Cells from `used` on are blank already.
    const int stop = std::min(end, len);
    const int from = std::max(start, 0);
    blank_cells(row.cells.data() + from, std::min(stop, row.used) - from);
    if (stop >= row.used && start < row.used) row.used = std::max(start, 0);
}

} // namespace row_ops

using namespace row_ops;

ScreenGrid::ScreenGrid(int rows, int cols)
    : m_rows(rows), m_cols(cols), m_entries(first_plane_entries()) {
    clear_buffer(m_main);
    clear_buffer(m_alt);
}

void ScreenGrid::clear_buffer(GridBuffer& b) {
    b.storage.assign(static_cast<std::size_t>(m_rows), ScreenRow{});
    for (auto& r : b.storage)
        r.cells.assign(static_cast<std::size_t>(m_cols), Cell{});
    b.order.resize(static_cast<std::size_t>(m_rows));
    for (int r = 0; r < m_rows; ++r)
        b.order[static_cast<std::size_t>(r)] = static_cast<std::uint16_t>(r);
    b.x = b.y = 0;
    b.ybase = 0;
    b.scroll_top = 0;
    b.scroll_bottom = m_rows - 1;
    setup_tabs(b);
}

void ScreenGrid::setup_tabs(GridBuffer& b) {
    b.tabs.assign(static_cast<std::size_t>(m_cols) + 1, false);
    for (int i = 0; i < m_cols; i += 8)
        b.tabs[static_cast<std::size_t>(i)] = true;
}

void ScreenGrid::restrict_cursor(int max_col) {
    GridBuffer& b = *m_active;
    b.x = std::min(max_col, std::max(0, b.x));
    b.y = m_origin ? std::min(b.scroll_bottom, std::max(b.scroll_top, b.y))
                   : std::min(m_rows - 1, std::max(0, b.y));
}

void ScreenGrid::set_cursor(int x, int y) {
    GridBuffer& b = *m_active;
    b.x = x;
    b.y = m_origin ? clamp_int(static_cast<long>(b.scroll_top) + y) : y;
    restrict_cursor();
}

// Relative moves add the region's top again in origin mode, as the page's do.
void ScreenGrid::move_cursor(int dx, int dy) {
    restrict_cursor();
    GridBuffer& b = *m_active;
    set_cursor(clamp_int(static_cast<long>(b.x) + dx), clamp_int(static_cast<long>(b.y) + dy));
}

void ScreenGrid::cursor_up(int n) {
    const GridBuffer& b = *m_active;
    const int to_top = b.y - b.scroll_top;
    move_cursor(0, to_top >= 0 ? -std::min(to_top, n) : -n);
}

void ScreenGrid::cursor_down(int n) {
    const GridBuffer& b = *m_active;
    const int to_bottom = b.scroll_bottom - b.y;
    move_cursor(0, to_bottom >= 0 ? std::min(to_bottom, n) : n);
}

void ScreenGrid::rotate_rows(int top, int bottom, int n) {
    GridBuffer& b = *m_active;
    if (top < 0 || bottom >= m_rows || top > bottom || n == 0) return;
    const int h = bottom - top + 1;
    const int k = static_cast<int>(std::min<long>(std::abs(static_cast<long>(n)), h));
    auto first = b.order.begin() + top;
    auto last = b.order.begin() + bottom + 1;
    if (n == 1) {
        // A line feed's scroll: one index round, moved as a block (rotate swaps one by one).
        const std::uint16_t gone = *first;
        std::memmove(&*first, &*first + 1, static_cast<std::size_t>(h - 1) * sizeof(gone));
        *(last - 1) = gone;
        blank_whole_row(row(bottom));
    } else if (n > 0) {
        std::rotate(first, first + k, last);
        for (int r = bottom - k + 1; r <= bottom; ++r)
            blank_whole_row(row(r));
    } else {
        std::rotate(first, last - k, last);
        for (int r = top; r < top + k; ++r)
            blank_whole_row(row(r));
    }
}

// One row up within the region; the row that comes in at its bottom continues the one above
// when autowrap brought it.
void ScreenGrid::scroll_one(bool wrapped) {
    GridBuffer& b = *m_active;
    if (b.scroll_top == 0 && &b == &m_main) keep_above(row(0));
    rotate_rows(b.scroll_top, b.scroll_bottom, 1);
    row(b.scroll_bottom).continued = wrapped;
    if (b.scroll_top == 0 && &b == &m_main && b.ybase < kScrollback) ++b.ybase;
}

// In the oldest kept row's memory once the store is full.
void ScreenGrid::keep_above(const ScreenRow& r) {
    GridBuffer& b = m_main;
    KeptRow kept;
    if (b.above.size() >= static_cast<std::size_t>(kRowsKeptAbove)) {
        kept = std::move(b.above.front());
        b.above.pop_front();
    }
    keep_row(r, kept);
    b.above.push_back(std::move(kept));
}

void ScreenGrid::line_feed() {
    GridBuffer& b = *m_active;
    if (convert_eol) b.x = 0;
    ++b.y;
    if (b.y == b.scroll_bottom + 1) {
        --b.y;
        scroll_one(false);
    } else if (b.y >= m_rows) {
        b.y = m_rows - 1;
    } else {
        // A line feed ends the wrap: the row it lands on no longer continues the one above.
        row(b.y).continued = false;
    }
    if (b.x >= m_cols) --b.x;
}

void ScreenGrid::index() {
    restrict_cursor();
    GridBuffer& b = *m_active;
    ++b.y;
    if (b.y == b.scroll_bottom + 1) {
        --b.y;
        scroll_one(false);
    } else if (b.y >= m_rows) {
        b.y = m_rows - 1;
    }
    restrict_cursor();
}

void ScreenGrid::next_line() {
    m_active->x = 0;
    index();
}

void ScreenGrid::reverse_index() {
    restrict_cursor();
    GridBuffer& b = *m_active;
    if (b.y == b.scroll_top) {
        rotate_rows(b.scroll_top, b.scroll_bottom, -1);
    } else {
        --b.y;
        restrict_cursor();
    }
}

void ScreenGrid::backspace() {
    GridBuffer& b = *m_active;
    if (!reverse_wrap) {
        restrict_cursor();
        if (b.x > 0) --b.x;
        return;
    }
    restrict_cursor(m_cols);
    if (b.x > 0) {
        --b.x;
    } else if (b.y > b.scroll_top && b.y <= b.scroll_bottom && row(b.y).continued) {
        row(b.y).continued = false;
        --b.y;
        b.x = m_cols - 1;
        const ScreenRow& line = row(b.y);
        if (width_at(line, b.x) && !content_at(line, b.x)) --b.x;
    }
    restrict_cursor();
}

int ScreenGrid::next_stop(int x) const {
    const auto& tabs = m_active->tabs;
    do {
        ++x;
    } while (x < m_cols && !tabs[static_cast<std::size_t>(x)]);
    return x >= m_cols ? m_cols - 1 : std::max(x, 0);
}

int ScreenGrid::prev_stop(int x) const {
    const auto& tabs = m_active->tabs;
    do {
        --x;
    } while (x > 0 && !tabs[static_cast<std::size_t>(x)]);
    return x >= m_cols ? m_cols - 1 : std::max(x, 0);
}

// At a pending wrap a tab does nothing, as on the page.
void ScreenGrid::tab() {
    GridBuffer& b = *m_active;
    if (b.x >= m_cols) return;
    b.x = next_stop(b.x);
}

void ScreenGrid::tab_forward(int n) {
    GridBuffer& b = *m_active;
    if (b.x >= m_cols) return;
    for (int k = std::min(n, m_cols); k > 0; --k)
        b.x = next_stop(b.x);
}

void ScreenGrid::tab_backward(int n) {
    GridBuffer& b = *m_active;
    if (b.x >= m_cols) return;
    for (int k = std::min(n, m_cols); k > 0; --k)
        b.x = prev_stop(b.x);
}

void ScreenGrid::tab_clear(int mode) {
    GridBuffer& b = *m_active;
    if (mode == 0 && b.x >= 0 && b.x < static_cast<int>(b.tabs.size()))
        b.tabs[static_cast<std::size_t>(b.x)] = false;
    else if (mode == 3)
        std::fill(b.tabs.begin(), b.tabs.end(), false);
}

void ScreenGrid::erase_row_cells(int y, int start, int end, bool clear_wrap) {
    replace_cells(row(y), start, end);
    if (clear_wrap) row(y).continued = false;
}

void ScreenGrid::reset_row(int y) {
    blank_whole_row(row(y));
}

// At a pending wrap (x == cols) an erase from the cursor leaves the last character.
void ScreenGrid::erase_in_display(int mode) {
    restrict_cursor(m_cols);
    GridBuffer& b = *m_active;
    switch (mode) {
    case 0:
        erase_row_cells(b.y, b.x, m_cols, b.x == 0);
        for (int j = b.y + 1; j < m_rows; ++j)
            reset_row(j);
        break;
    case 1: {
        erase_row_cells(b.y, 0, b.x + 1, true);
        // The whole row erased: the row below no longer continues it.
        if (b.x + 1 >= m_cols && b.y + 1 < m_rows) row(b.y + 1).continued = false;
        for (int j = b.y - 1; j >= 0; --j)
            reset_row(j);
        break;
    }
    case 2:
        for (int j = 0; j < m_rows; ++j)
            reset_row(j);
        break;
    case 3:
        b.ybase = 0; // the scrollback is gone
        b.above.clear();
        break;
    default:
        break;
    }
}

void ScreenGrid::erase_in_line(int mode) {
    restrict_cursor(m_cols);
    GridBuffer& b = *m_active;
    if (mode == 0)
        erase_row_cells(b.y, b.x, m_cols, b.x == 0);
    else if (mode == 1)
        erase_row_cells(b.y, 0, b.x + 1, false);
    else if (mode == 2)
        erase_row_cells(b.y, 0, m_cols, true);
}

void ScreenGrid::erase_chars(int n) {
    restrict_cursor();
    GridBuffer& b = *m_active;
    replace_cells(row(b.y), b.x, clamp_int(static_cast<long>(b.x) + n));
}

void ScreenGrid::insert_chars(int n) {
    restrict_cursor();
    insert_cells(row(m_active->y), m_active->x, n);
}

void ScreenGrid::delete_chars(int n) {
    restrict_cursor();
    delete_cells(row(m_active->y), m_active->x, n);
}

// Lines come and go between the cursor and the region's bottom; the cursor goes to the first
// column, as on the page.
void ScreenGrid::insert_lines(int n) {
    restrict_cursor();
    GridBuffer& b = *m_active;
    if (b.y > b.scroll_bottom || b.y < b.scroll_top) return;
    rotate_rows(b.y, b.scroll_bottom, -n);
    b.x = 0;
}

void ScreenGrid::delete_lines(int n) {
    restrict_cursor();
    GridBuffer& b = *m_active;
    if (b.y > b.scroll_bottom || b.y < b.scroll_top) return;
    rotate_rows(b.y, b.scroll_bottom, n);
    b.x = 0;
}

void ScreenGrid::scroll_up(int n) {
    rotate_rows(m_active->scroll_top, m_active->scroll_bottom, n);
}

void ScreenGrid::scroll_down(int n) {
    rotate_rows(m_active->scroll_top, m_active->scroll_bottom, -n);
}

void ScreenGrid::shift_columns(int n, bool from_cursor, bool insert_cols) {
    GridBuffer& b = *m_active;
    if (b.y > b.scroll_bottom || b.y < b.scroll_top) return;
    const int pos = from_cursor ? b.x : 0;
    for (int y = b.scroll_top; y <= b.scroll_bottom; ++y) {
        if (insert_cols)
            insert_cells(row(y), pos, n);
        else
            delete_cells(row(y), pos, n);
        row(y).continued = false;
    }
}

// A region of fewer than two rows is ignored, as on the page.
void ScreenGrid::set_region(int top, int bottom) {
    if (bottom <= top) return;
    m_active->scroll_top = top - 1;
    m_active->scroll_bottom = bottom - 1;
    set_cursor(0, 0);
}

void ScreenGrid::alignment_pattern() {
    set_cursor(0, 0);
    for (int y = m_active->y; y < m_rows; ++y) {
        ScreenRow& r = row(y);
        for (int x = 0; x < m_cols; ++x)
            set(r, x, U'E', 1, m_pen);
        r.continued = false;
    }
    set_cursor(0, 0);
}

void ScreenGrid::save_cursor() {
    GridBuffer& b = *m_active;
    b.saved_x = b.x;
    b.saved_y = b.ybase + b.y;
    b.saved_fg = m_pen;
    b.saved_charset = m_charset;
}

void ScreenGrid::restore_cursor() {
    GridBuffer& b = *m_active;
    b.x = b.saved_x;
    b.y = static_cast<int>(std::min<long>(std::max<long>(b.saved_y - b.ybase, 0), INT_MAX / 2));
    m_pen = b.saved_fg;
    m_charset = b.saved_charset;
    restrict_cursor();
}

// Entering the alternate screen while on it keeps it; leaving clears it for the next time.
void ScreenGrid::use_alt_screen(bool on) {
    if (on == alt_active()) return;
    GridBuffer& from = *m_active;
    GridBuffer& to = on ? m_alt : m_main;
    to.x = from.x;
    to.y = from.y;
    if (!on) clear_buffer(m_alt);
    m_active = &to;
}

void ScreenGrid::soft_reset() {
    GridBuffer& b = *m_active;
    b.scroll_top = 0;
    b.scroll_bottom = m_rows - 1;
    m_pen = CellColor{};
    insert = false;
    autowrap = true;
    reverse_wrap = false;
    reset_charsets();
    b.saved_x = 0;
    b.saved_y = b.ybase;
    b.saved_fg = m_pen;
    b.saved_charset = m_charset;
    m_origin = false;
}

// LNM survives: the page keeps it as an option of its own.
void ScreenGrid::full_reset() {
    m_main = GridBuffer{};
    m_alt = GridBuffer{};
    clear_buffer(m_main);
    clear_buffer(m_alt);
    m_active = &m_main;
    m_pen = CellColor{};
    insert = false;
    autowrap = true;
    reverse_wrap = false;
    m_origin = false;
    reset_charsets();
}

void ScreenGrid::set_origin(bool on) {
    m_origin = on;
    set_cursor(0, 0);
}

void ScreenGrid::set_g_level(int level) {
    m_glevel = level;
    m_charset = m_charsets[level];
}

void ScreenGrid::set_g_charset(int g, const Charset* charset) {
    m_charsets[g] = charset;
    if (m_glevel == g) m_charset = charset;
}

void ScreenGrid::reset_charsets() {
    std::fill(std::begin(m_charsets), std::end(m_charsets), nullptr);
    m_glevel = 0;
    m_charset = nullptr;
}

// Autowrap: the cursor's next row, which continues this one (scrolled in at the region's
// bottom, or the last row itself when the cursor was below the region).
ScreenRow& ScreenGrid::wrap_row() {
    GridBuffer& b = *m_active;
    ++b.y;
    if (b.y == b.scroll_bottom + 1) {
        --b.y;
        scroll_one(true);
    } else {
        if (b.y >= m_rows) b.y = m_rows - 1;
        row(b.y).continued = true;
    }
    return row(b.y);
}

// Writing over the right half of a wide character blanks its left half.
inline void ScreenGrid::fix_wide_before(ScreenRow& r) {
    const int x = m_active->x;
    if (x && width_at(r, x - 1) == 2) set(r, x - 1, 0, 1, m_pen);
}

// Writing over the left half of a wide character blanks its right half.
inline void ScreenGrid::fix_wide_after(ScreenRow& r) {
    const int x = m_active->x;
    if (x < m_cols && width_at(r, x) == 0 && !content_at(r, x)) set(r, x, 0, 1, m_pen);
}

// Printable ASCII with no character set and no insert mode: a cell each, wrapping as below.
template <class Char>
void ScreenGrid::put_ascii(const Char* text, std::size_t n, std::uint32_t& join) {
    GridBuffer& b = *m_active;
    ScreenRow* r = &row(b.y);
    Cell pen_cell;
    pen_cell.fg = m_pen;
    const std::uint64_t tail = pen_cell.tail();
    std::size_t i = 0;
    while (i < n) {
        if (b.x >= m_cols) {
            if (!autowrap) {
                b.x = m_cols - 1;
            } else {
                b.x = 0;
                r = &wrap_row();
            }
        }
        // Two words a cell: the character with the 0 that ends it, then the pen's tail.
        const int room = m_cols - b.x;
        const std::size_t k = std::min<std::size_t>(n - i, static_cast<std::size_t>(room));
        Cell* cells = r->cells.data() + b.x;
        for (std::size_t j = 0; j < k; ++j) {
            const std::uint64_t head = static_cast<unsigned char>(text[i + j]);
            std::memcpy(cells[j].chars, &head, sizeof head);
            cells[j].set_tail(tail);
        }
        b.x += static_cast<int>(k);
        if (b.x > r->used) r->used = b.x;
        i += k;
    }
    // Printable ASCII joins nothing: its table entry says all.
    join = plain_properties(m_entries[static_cast<unsigned char>(text[n - 1]) & 0x7F]);
}

void ScreenGrid::put_ascii_text(const char* text, std::size_t n, std::uint32_t& join) {
    if (n == 0) return;
    if (m_charset || insert) {
        std::u32string wide(text, text + n);
        put_text(wide.data(), wide.size(), join);
        return;
    }
    fix_wide_before(row(m_active->y));
    put_ascii(text, n, join);
    fix_wide_after(row(m_active->y));
}

void ScreenGrid::put_text(const char32_t* text, std::size_t n, std::uint32_t& join) {
    if (n == 0) return;
    GridBuffer& b = *m_active;
    ScreenRow* r = &row(b.y);
    fix_wide_before(*r);
    Cell pen_cell;
    pen_cell.fg = m_pen;
    const std::uint64_t narrow_tail = pen_cell.tail();
    pen_cell.set_width(2);
    const std::uint64_t wide_tail = pen_cell.tail();
    Cell right_half;
    right_half.set_width(0);
    right_half.wide_continuation = true;
    const std::uint64_t right_half_tail = right_half.tail();
    const unsigned char* entries = m_entries;
    const bool direct = !m_charset && !insert;
    const int cols = m_cols;
    std::size_t pos = 0;
    while (pos < n) {
        // A long run of ASCII goes the ASCII way; a space or two between other text does not.
        if (direct && text[pos] < 0x7f) {
            std::size_t end = pos;
            while (end < n && text[end] < 0x7f)
                ++end;
            if (end - pos >= 8 || end == n) {
                put_ascii(text + pos, end - pos, join);
                pos = end;
                r = &row(b.y);
                continue;
            }
        }
        // Characters that join nothing and fit on the row: their cells written whole, as
        // `set` below writes them.
        if (direct) {
            const std::size_t start = pos;
            int x = b.x;
            Cell* cells = r->cells.data();
            unsigned char last = 0;
            while (pos < n && text[pos] < 0x10000) {
                const unsigned char e = entries[text[pos]];
                const int w = e & 3;
                if (!is_plain_entry(e) || w == 0 || x + w > cols) break;
                const std::uint64_t head = text[pos];
                std::memcpy(cells[x].chars, &head, sizeof head);
                cells[x].set_tail(w == 1 ? narrow_tail : wide_tail);
                if (w == 2) {
                    const std::uint64_t none = 0;
                    std::memcpy(cells[x + 1].chars, &none, sizeof none);
                    cells[x + 1].set_tail(right_half_tail);
                }
                x += w;
                last = e;
                ++pos;
            }
            if (pos > start) {
                b.x = x;
                join = plain_properties(last);
                if (x > r->used) r->used = x;
                continue;
            }
        }
        char32_t code = text[pos++];
        if (code < 127 && m_charset && m_charset->map[code]) code = m_charset->map[code];
        const std::uint32_t info = char_properties(code, join);
        int width = cluster_width(info);
        const bool should_join = joins(info);
        const int old_width = should_join ? cluster_width(join) : 0;
        join = info;
        // A character of no columns with no cluster to join (at a line's start, after a control)
        // takes no cell, as every width counter says; nor is it a character to repeat.
        if (width == 0 && !should_join) {
            join = 0;
            continue;
        }

        if (b.x + width - old_width > m_cols) {
            if (autowrap) {
                // The cluster being widened moves to the next row whole.
                ScreenRow& old_row = *r;
                int old_col = b.x - old_width;
                Cell moved[3]; // a cluster's width fits two bits
                for (int k = 0; k < old_width && k < 3; ++k)
                    if (old_col + k >= 0 && old_col + k < m_cols)
                        moved[k] = old_row.cells[static_cast<std::size_t>(old_col + k)];
                for (; old_col < m_cols; ++old_col)
                    set(old_row, old_col, 0, 1, m_pen);
                b.x = old_width;
                r = &wrap_row();
                // A one-row alternate screen (no scrollback) scrolls its row onto itself: the
                // page's emulator has blanked the cluster before it moves it.
                const bool self = r == &old_row && alt_active();
                for (int k = 0; k < old_width && k < 3 && k < m_cols && !self; ++k) {
                    r->cells[static_cast<std::size_t>(k)] = moved[k];
                    if (k + 1 > r->used) r->used = k + 1;
                }
            } else {
                b.x = m_cols - 1;
                if (width == 2) continue; // a wide character no longer fits: dropped
            }
        }

        if (should_join && b.x) {
            // Onto the cell before the cursor, or the left half before an empty right one.
            const int at = b.x - (width_at(*r, b.x - 1) ? 1 : 2);
            if (at >= 0 && at < m_cols) {
                Cell& cell = r->cells[static_cast<std::size_t>(at)];
                if (cell.chars[0]) {
                    int k = 0;
                    while (k < kMaxCellChars && cell.chars[k])
                        ++k;
                    if (k < kMaxCellChars) cell.chars[k] = code;
                    if (k + 1 < kMaxCellChars) cell.chars[k + 1] = 0;
                } else {
                    cell.chars[0] = code;
                    cell.chars[1] = 0;
                    cell.set_width(1);
                    cell.wide_continuation = false;
                    if (at + 1 > r->used) r->used = at + 1;
                }
                if (width) cell.set_width(width);
            }
            for (int delta = width - old_width; --delta >= 0;)
                set(*r, b.x++, 0, 0, m_pen);
            continue;
        }

        if (insert) {
            insert_cells(*r, b.x, width - old_width);
            if (width_at(*r, m_cols - 1) == 2) set(*r, m_cols - 1, 0, 1, m_pen);
        }
        set(*r, b.x++, code, width, m_pen);
        if (width > 0)
            while (--width)
                set(*r, b.x++, 0, 0, m_pen);
    }
    fix_wide_after(*r);
}

// The page repeats the whole cluster before the cursor (its first cell's characters).
void ScreenGrid::repeat_cluster(int count, std::uint32_t& join) {
    if (!join) return;
    const GridBuffer& b = *m_active;
    const int x = b.x - cluster_width(join);
    if (x < 0 || x >= m_cols) return;
    const Cell& cell = m_active->at(b.y).cells[static_cast<std::size_t>(x)];
    if (!cell.chars[0]) return;
    char32_t unit[kMaxCellChars];
    int len = 0;
    while (len < kMaxCellChars && cell.chars[len]) {
        unit[len] = cell.chars[len];
        ++len;
    }
    // The page prints every repeat. Past the screen and the rows kept above, more repeats only
    // scroll rows alike: a count that far is cut by a whole number of rows' worth of repeats (one
    // row holds cols, or cols / 2 wide ones; regional indicators pair up), which leaves the
    // cursor, the screen and what a widening brings back as they would be.
    long times = std::max(count, 1);
    const long period = 2L * m_cols * std::max(1, m_cols / 2);
    const long enough = (static_cast<long>(m_rows) + kRowsKeptAbove + 1) * m_cols;
    if (times > enough + period) times = enough + (times - enough) % period;
    std::vector<char32_t> text;
    text.reserve(static_cast<std::size_t>(times * len));
    for (long t = 0; t < times; ++t)
        text.insert(text.end(), unit, unit + len);
    put_text(text.data(), text.size(), join);
}

void ScreenGrid::sync_wrapped() {
    GridBuffer& b = *m_active;
    for (int r = 0; r + 1 < m_rows; ++r)
        b.at(r).wrapped = b.at(r + 1).continued;
    b.at(m_rows - 1).wrapped = false;
}

void ScreenGrid::resize_buffer(GridBuffer& b, int new_rows, int new_cols) {
    const bool main = &b == &m_main;
    ResizeLines lines;
    lines.lines.reserve(b.above.size() + static_cast<std::size_t>(m_rows));
    for (const KeptRow& r : b.above)
        lines.lines.push_back(unpack_row(r, m_cols));
    const int above = static_cast<int>(lines.lines.size());
    lines.above = above;
    for (int r = 0; r < m_rows; ++r)
        lines.lines.push_back(std::move(b.at(r)));
    lines.cursor_row = b.y;
    lines.cursor_col = b.x;
    lines.saved_row =
        static_cast<int>(std::clamp<long>(b.saved_y - b.ybase, -kScrollback, INT_MAX / 2));
    lines.saved_col = b.saved_x;
    resize_lines(lines, m_cols, new_rows, new_cols, main, main ? kRowsKeptAbove : 0);

    b.above.resize(static_cast<std::size_t>(lines.above));
    for (int r = 0; r < lines.above; ++r)
        keep_row(lines.lines[static_cast<std::size_t>(r)], b.above[static_cast<std::size_t>(r)]);
    b.storage.assign(std::make_move_iterator(lines.lines.begin() + lines.above),
                     std::make_move_iterator(lines.lines.end()));
    b.order.resize(static_cast<std::size_t>(new_rows));
    for (int r = 0; r < new_rows; ++r)
        b.order[static_cast<std::size_t>(r)] = static_cast<std::uint16_t>(r);
    // Rows that went above or came back down move the base of the page's scrollback with them.
    b.ybase = std::clamp<long>(b.ybase + lines.above - above, 0, kScrollback);
    b.y = lines.cursor_row;
    b.x = lines.cursor_col;
    // The hidden alternate screen holds no rows on the page, whose resize then leaves its saved
    // cursor as it was (a restore there clamps it to the screen).
    if (main || m_active == &b) {
        b.saved_y = b.ybase + lines.saved_row;
        b.saved_x = lines.saved_col;
    }
    b.scroll_top = 0;
    b.scroll_bottom = new_rows - 1;
    // As the page: stops past the width stay (a widening finds them again), and from the last
    // stop before the new width on there is one every eight columns, narrower or wider.
    if (b.tabs.size() < static_cast<std::size_t>(new_cols) + 1)
        b.tabs.resize(static_cast<std::size_t>(new_cols) + 1, false);
    int i = new_cols;
    if (!b.tabs[static_cast<std::size_t>(i)]) {
        do {
            --i;
        } while (i > 0 && !b.tabs[static_cast<std::size_t>(i)]);
        i = std::clamp(i, 0, new_cols - 1);
    }
    for (; i < new_cols; i += 8)
        b.tabs[static_cast<std::size_t>(i)] = true;
}

void ScreenGrid::resize(int new_rows, int new_cols) {
    resize_buffer(m_main, new_rows, new_cols);
    resize_buffer(m_alt, new_rows, new_cols);
    m_rows = new_rows;
    m_cols = new_cols;
}

} // namespace qv
