/*
 * Turns a Screen into text for other code to read. screen_text writes each row up to its last cell
 * with contents and joins a wrapped row to the next one, while marked_screen_text keeps every row
 * separate and brackets runs of grey foreground text with the open and close marks. Both write a
 * cell holding one ASCII code point as one byte and any other cell through append_cell, and both
 * trim trailing white space from the whole result. The TerminalSession overloads give an empty
 * string when the session has no screen.
 */
#include <terminal/screen_text.hpp>

#include <terminal/unicode_text.hpp>

namespace qv {
namespace {

constexpr std::string_view kOpen = "\u27e6";
constexpr std::string_view kClose = "\u27e7";

// Writes the cell's code points in order, stopping at the first zero or at kMaxCellChars, so a
// base character and its combining marks all come out.
void append_cell(std::string& out, const Cell& cell) {
    for (int i = 0; i < kMaxCellChars && cell.chars[i]; ++i)
        append_utf8(out, cell.chars[i]);
}

} // namespace

bool is_grey(const CellColor& color) {
    switch (color.kind) {
    case CellColor::Kind::Default:
        return false;
    case CellColor::Kind::Indexed:
        return color.index == 8 || (color.index >= 236 && color.index <= 243);
    case CellColor::Kind::Rgb: {
        int hi = std::max({color.r, color.g, color.b});
        int lo = std::min({color.r, color.g, color.b});
        // Example: (100,100,110) has hi 110 and lo 100, a spread of 10, so it is grey;
        // (200,200,200) has hi 200, above 160, so it is not.
        return hi >= 24 && hi <= 160 && hi - lo <= 24;
    }
    }
    // Reached only when kind holds a value outside the three cases.
    return false;
}

std::string screen_text(const Screen& screen) {
    std::string out;
    // One byte per cell plus one line feed per row: enough for an all-ASCII screen without
    // regrowing.
    out.reserve(static_cast<std::size_t>(screen.rows()) *
                (static_cast<std::size_t>(screen.cols()) + 1));
    for (int r = 0; r < screen.rows(); ++r) {
        const ScreenRow& row = screen.row(r);
        const Cell* cells = row.cells.data();
        int last = row.used - 1;
        // Steps back over empty cells and continuation halves so trailing blanks never reach the
        // output; an empty row leaves last at -1 and writes no cells.
        while (last >= 0 && (cells[last].empty() || cells[last].wide_continuation))
            --last;
        for (int c = 0; c <= last; ++c) {
            const Cell& cell = cells[c];
            if (cell.wide_continuation) continue;
            // A zero code point here is an empty cell before `last`, written as a space.
            if (cell.chars[0] < 0x80 && cell.chars[1] == 0)
                out.push_back(cell.chars[0] ? static_cast<char>(cell.chars[0]) : ' ');
            else
                append_cell(out, cell);
        }
        // A wrapped row runs straight into the next one, so a long logical line stays one line.
        if (!row.wrapped) out.push_back('\n');
    }
    trim_trailing_space(out);
    return out;
}

std::string marked_screen_text(const Screen& screen) {
    std::string out;
    out.reserve(static_cast<std::size_t>(screen.rows()) *
                (static_cast<std::size_t>(screen.cols()) + 8));
    // is_grey is recomputed only when the foreground differs from the previous non-empty cell's;
    // this cache carries across rows.
    CellColor last_fg;
    bool last_grey = false;
    for (int r = 0; r < screen.rows(); ++r) {
        const ScreenRow& row = screen.row(r);
        const Cell* cells = row.cells.data();
        const std::size_t row_start = out.size();
        bool open = false;
        // Cells from `used` on are blank: they would only add spaces that are trimmed away.
        for (int c = 0; c < row.used; ++c) {
            const Cell& cell = cells[c];
            if (cell.wide_continuation) continue;
            // A blank cell closes any open run, so a run never ends in spaces.
            if (cell.empty()) {
                if (open) {
                    out.append(kClose);
                    open = false;
                }
                out.push_back(' ');
                continue;
            }
            if (!(cell.fg == last_fg)) {
                last_fg = cell.fg;
                last_grey = is_grey(last_fg);
            }
            // Example: grey "ab" then default "c" gives ⟦ab⟧c; at 'c', last_grey is false while
            // open is true, so the close mark is written.
            if (last_grey != open) {
                out.append(last_grey ? kOpen : kClose);
                open = last_grey;
            }
            if (cell.chars[0] < 0x80 && cell.chars[1] == 0)
                out.push_back(static_cast<char>(cell.chars[0]));
            else
                append_cell(out, cell);
        }
        // Closes a run that reaches the row's last used cell.
        if (open) out.append(kClose);
        // Trailing white space of this row only.
        std::size_t keep = trim_trailing_space(std::string_view(out).substr(row_start)).size();
        // Trims only from row_start, leaving earlier rows intact; every row then ends with a line
        // feed, wrapped or not.
        out.resize(row_start + keep);
        out.push_back('\n');
    }
    // Removes what trailing empty rows left behind.
    trim_trailing_space(out);
    return out;
}

std::string screen_text(const TerminalSession& session) {
    return session.screen ? screen_text(*session.screen) : std::string();
}

std::string marked_screen_text(const TerminalSession& session) {
    return session.screen ? marked_screen_text(*session.screen) : std::string();
}

} // namespace qv
