#pragma once

#include <terminal/reflow.hpp>
#include <terminal/screen_cell.hpp>

#include <cstdint>
#include <deque>
#include <vector>

namespace qv {

// A character set designated into G0..G3: what each of the ASCII characters it replaces
// becomes (0 where it keeps the character).
struct Charset {
    char32_t map[128];
};

// The charset the page's emulator designates for a final byte of ESC ( and its kin, or null
// for one it does not know (US ASCII included: no translation).
const Charset* charset_for(char32_t final, bool& known);

// One of the two screens: its rows, its cursor, its scroll region, tab stops and saved cursor.
struct GridBuffer {
    // Row `y` of the screen, top to bottom. Rows are reached through `order`, so scrolling
    // turns a few indices, not the rows.
    ScreenRow& at(int y) { return storage[order[static_cast<std::size_t>(y)]]; }
    const ScreenRow& at(int y) const { return storage[order[static_cast<std::size_t>(y)]]; }
    int size() const { return static_cast<int>(order.size()); }

    std::vector<ScreenRow> storage;
    std::vector<std::uint16_t> order;
    // The cursor. `x` may stand at the number of columns (a wrap pending) or beyond it (a mark
    // of no cluster written there), as on the page.
    int x = 0;
    int y = 0;
    int scroll_top = 0;
    int scroll_bottom = 0;
    std::vector<bool> tabs; // one more than the columns: a stop may be set where a wrap pends
    // Rows scrolled off the top so far, up to the page's scrollback: the saved cursor's row
    // counts from the first of them, so the row it restores moves up with the text.
    long ybase = 0;
    // The newest of those rows, oldest first, for a widening to bring back (main screen only).
    std::deque<KeptRow> above;
    int saved_x = 0;
    long saved_y = 0;
    CellColor saved_fg;
    const Charset* saved_charset = nullptr;
};

// The screen as a grid with named operations, each with the page's emulator's semantics
// (its pending wrap at x == cols, which rows continue the one above, how a wide character cut
// by an edit goes whole). The parser's state lives apart (VtParser); this holds what the
// screen shows and the modes that decide where text lands.
class ScreenGrid {
public:
    // Lines the page keeps above the screen (its scrollback option).
    static constexpr long kScrollback = 5000;

    ScreenGrid(int rows, int cols);

    int rows() const { return m_rows; }
    int cols() const { return m_cols; }
    bool alt_active() const { return m_active == &m_alt; }
    const GridBuffer& buffer() const { return *m_active; }
    GridBuffer& buffer() { return *m_active; }

    // Text. `join` is the parser's preceding cluster, read and left for the next character.
    void put_text(const char32_t* text, std::size_t n, std::uint32_t& join);
    // The same for a run of printable ASCII.
    void put_ascii_text(const char* text, std::size_t n, std::uint32_t& join);
    void repeat_cluster(int count, std::uint32_t& join);

    // Controls and cursor moves.
    void line_feed();
    void carriage_return() { m_active->x = 0; }
    void backspace();
    void tab();
    void tab_forward(int n);
    void tab_backward(int n);
    void tab_set() {
        m_active->tabs[static_cast<std::size_t>(std::min(m_active->x, m_cols))] = true;
    }
    void tab_clear(int mode);
    void index();
    void reverse_index();
    void next_line();
    void set_cursor(int x, int y);
    void move_cursor(int dx, int dy);
    void cursor_up(int n);
    void cursor_down(int n);

    // Erase, insert, delete, scroll.
    void erase_in_display(int mode);
    void erase_in_line(int mode);
    void erase_chars(int n);
    void insert_chars(int n);
    void delete_chars(int n);
    void insert_lines(int n);
    void delete_lines(int n);
    void scroll_up(int n);
    void scroll_down(int n);
    // Columns in the scroll region: from the left edge (scroll left/right) or the cursor.
    void shift_columns(int n, bool from_cursor, bool insert);
    void set_region(int top, int bottom);
    void alignment_pattern();

    // Modes and state.
    void save_cursor();
    void restore_cursor();
    void use_alt_screen(bool on);
    void soft_reset();
    void full_reset();
    void set_origin(bool on);
    void set_fg(const CellColor& fg) { m_pen = fg; }
    const CellColor& fg() const { return m_pen; }
    void set_g_level(int level);
    void set_g_charset(int g, const Charset* charset);
    void reset_charsets();

    bool insert = false;       // IRM
    bool autowrap = true;      // DECAWM
    bool reverse_wrap = false; // reverse wraparound
    bool convert_eol = false;  // LNM: a line feed also returns the carriage

    // Sets every row's `wrapped` from the row below it (`continued`).
    void sync_wrapped();
    // As the page resizes: the main screen reflowed with the rows kept above, the alternate one
    // cut or padded; cursors and saved cursors move with their text.
    void resize(int rows, int cols);

private:
    ScreenRow& row(int y) { return m_active->at(y); }
    void restrict_cursor(int max_col);
    void restrict_cursor() { restrict_cursor(m_cols - 1); }
    void scroll_one(bool wrapped);
    void keep_above(const ScreenRow& row);
    void resize_buffer(GridBuffer& b, int new_rows, int new_cols);
    ScreenRow& wrap_row();
    // Rows [top, bottom] turned up (n > 0) or down by |n|; the rows that come in are blank.
    void rotate_rows(int top, int bottom, int n);
    void erase_row_cells(int y, int start, int end, bool clear_wrap);
    void reset_row(int y);
    void setup_tabs(GridBuffer& b);
    void clear_buffer(GridBuffer& b);
    int next_stop(int x) const;
    int prev_stop(int x) const;
    template <class Char> void put_ascii(const Char* text, std::size_t n, std::uint32_t& join);
    void fix_wide_before(ScreenRow& r);
    void fix_wide_after(ScreenRow& r);

    int m_rows;
    int m_cols;
    GridBuffer m_main;
    GridBuffer m_alt;
    GridBuffer* m_active = &m_main;
    CellColor m_pen;
    bool m_origin = false;
    const Charset* m_charsets[4] = {};
    int m_glevel = 0;
    const Charset* m_charset = nullptr;
    const unsigned char* m_entries; // the width table (first_plane_entries)
};

// The cell operations of a row, as the page's emulator's line does them.
namespace row_ops {
inline void set(ScreenRow& row, int i, char32_t cp, int width, const CellColor& fg) {
    if (i < 0 || i >= static_cast<int>(row.cells.size())) return;
    Cell& cell = row.cells[static_cast<std::size_t>(i)];
    cell.chars[0] = cp;
    cell.chars[1] = 0;
    cell.fg = cp ? fg : CellColor{};
    cell.set_width(width);
    cell.wide_continuation = cp == 0 && width == 0;
    if ((cp || width != 1) && i + 1 > row.used) row.used = i + 1;
}

void blank(ScreenRow& row, int i);
void insert_cells(ScreenRow& row, int pos, int n);
void delete_cells(ScreenRow& row, int pos, int n);
void replace_cells(ScreenRow& row, int start, int end);
} // namespace row_ops

} // namespace qv
