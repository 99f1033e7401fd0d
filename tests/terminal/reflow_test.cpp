// The resize module on its own, where the page's emulator cannot be the reference: what it
// never does (one column) and the bound on the rows above. The page comparison is
// Reflow.ResizeMatchesThePagesEmulator (frontend/tests/reflow).
#include <terminal/reflow.hpp>
#include <terminal/unicode_text.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;

namespace {

// Rows of `cols` cells from text, one row per string ('~' the right half of the character
// before it); `wrapped` marks the rows that run on into the next.
ResizeLines lines_of(const std::vector<std::u32string>& rows, int cols, int above,
                     const std::vector<bool>& wrapped = {}) {
    ResizeLines b;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        ScreenRow row;
        row.cells.resize(static_cast<std::size_t>(cols));
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (rows[r][c] == U'~') {
                row.cells[c].wide_continuation = true;
                row.cells[c].set_width(0);
                if (c > 0) row.cells[c - 1].set_width(2);
            } else if (rows[r][c] != U' ') {
                row.cells[c].chars[0] = rows[r][c];
            }
        }
        row.used = cols;
        row.wrapped = r < wrapped.size() && wrapped[r];
        row.continued = r > 0 && r - 1 < wrapped.size() && wrapped[r - 1];
        b.lines.push_back(std::move(row));
    }
    b.above = above;
    return b;
}

std::string text_of(const ScreenRow& row) {
    std::string out;
    for (const Cell& cell : row.cells) {
        if (cell.wide_continuation) continue;
        if (cell.empty())
            out += ' ';
        else
            append_utf8(out, cell.chars[0]);
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::vector<std::string> texts(const ResizeLines& b) {
    std::vector<std::string> out;
    for (const ScreenRow& row : b.lines)
        out.push_back(text_of(row));
    return out;
}

} // namespace

TEST(Reflow, OneColumnCutsRowsInsteadOfReflowingThem) {
    // Wide characters cannot be wrapped at one column (the page never goes below two, and its
    // reflow would never end there): the rows are cut, the cursor kept on the screen.
    ResizeLines b = lines_of({U"日~本~", U"語~x", U""}, 4, 0, {true, false, false});
    b.cursor_row = 2;
    b.cursor_col = 3;
    resize_lines(b, 4, 3, 1, true);
    EXPECT_EQ(texts(b), (std::vector<std::string>{"日", "語", ""}));
    EXPECT_EQ(b.cursor_col, 0);
}

TEST(Reflow, RowsAboveStayWithinTheirBound) {
    // Narrowing splits the screen's lines in two: the top rows go above, of which only the
    // newest `max_above` stay ("old" and "abc" go); widening again joins what is left.
    ResizeLines b = lines_of({U"old", U"abcdef", U"ghijkl", U"mnopqr", U""}, 6, 1);
    b.cursor_row = 3;
    resize_lines(b, 6, 4, 3, true, 2);
    ASSERT_EQ(b.above, 2);
    EXPECT_EQ(texts(b), (std::vector<std::string>{"def", "ghi", "jkl", "mno", "pqr", ""}));
    EXPECT_EQ(b.cursor_row, 3);
    resize_lines(b, 3, 4, 6, true, 2);
    EXPECT_EQ(b.above, 0);
    EXPECT_EQ(texts(b), (std::vector<std::string>{"def", "ghijkl", "mnopqr", ""}));
    EXPECT_EQ(b.cursor_row, 3);
}

TEST(Reflow, NarrowingAnEmptyRowThatContinuesNoKeptRowLeavesIt) {
    // The first row kept may continue a row the bound let go; with nothing in it, it has no
    // length at the new width, and nothing is copied.
    for (const char32_t first : {U'\0', U'\u0301'}) {
        ResizeLines b = lines_of({U"", U"ab", U""}, 4, 1);
        b.lines[0].continued = true;
        b.lines[0].cells[0].chars[0] = first;
        if (first) b.lines[0].cells[0].set_width(0); // a mark of no columns counts none
        b.cursor_row = 1;
        resize_lines(b, 4, 2, 3, true);
        EXPECT_EQ(texts(b)[1], "ab") << static_cast<int>(first);
        EXPECT_EQ(b.cursor_row, 1);
    }
}
