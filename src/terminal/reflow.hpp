#pragma once

#include <terminal/screen_cell.hpp>

#include <cstdint>
#include <vector>

namespace qv {

// A row kept above the screen, packed: one word a cell up to its last cell with anything in
// it, so a line feed copies a few hundred bytes instead of a row of full cells.
struct KeptRow {
    std::vector<std::uint32_t> words;
    bool continued = false; // the row carries on the one kept before it
};

// Packs `row` into `into`, reusing its memory.
void keep_row(const ScreenRow& row, KeptRow& into);
// The row again, `cols` cells wide.
ScreenRow unpack_row(const KeptRow& row, int cols);

// Rows scrolled off the top of the main screen that are kept, so that widening can bring them
// back down as the page does (its own scrollback holds more, but only rows a widening joins come
// back: a screen's worth of lines wrapped many times over). At 80 columns a full store is
// about 3 MB.
inline constexpr int kRowsKeptAbove = 1000;

// One screen buffer as a resize sees it: the rows above the top (oldest first) and then the
// screen's rows, every row as wide as the buffer, and the cursor on the screen. Rows are read
// by `continued` and come back with both `continued` and `wrapped` set.
struct ResizeLines {
    std::vector<ScreenRow> lines;
    int above = 0; // how many of `lines` are above the screen
    int cursor_row = 0;
    int cursor_col = 0;
    // The saved cursor, which the page moves otherwise than the cursor; its row may end up off
    // the screen (a restore then takes the nearest).
    int saved_row = 0;
    int saved_col = 0;
};

// Resizes `buffer` from `old_cols` columns (and as many rows as it has below `above`) to the
// new size the way the page's emulator does. With `reflow` (the main screen), rows that
// autowrap carried on are joined or split again at the new width, wide characters never
// straddling a row's end; the cursor's own line is cut or padded instead, and its row moves
// with the lines above it. Rows go above the top when the text grows or the height shrinks
// with the cursor at the bottom, and come back down when it shrinks or the height grows; at
// most `max_above` stay above. Without `reflow` (the alternate screen) rows are only cut or
// padded, and of the at most `max_above` rows above none stay (the page's alternate screen keeps
// rows above only while it is shown at a height below the one it was last cleared at). Sizes
// must be at least 1.
void resize_lines(ResizeLines& buffer, int old_cols, int new_rows, int new_cols, bool reflow,
                  int max_above = kRowsKeptAbove);

} // namespace qv
