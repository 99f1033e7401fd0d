// Resize of a screen buffer, step for step as the page's emulator does it, so that what the
// screen model holds after a resize is what the user sees.
#include <terminal/reflow.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>

namespace qv {
namespace {

// A cell as the page keeps it: its width says which half of a wide character it is, so a
// left half may end a row without its right half (while lines are rejoined, or cut by a
// narrower width), which the page then shows whole.
using WideCell = Cell;

struct Line {
    std::vector<WideCell> cells;
    bool wrapped = false; // this line continues the one above (the row's `continued`)

    int length() const { return static_cast<int>(cells.size()); }
    bool has_content(int i) const {
        return i >= 0 && i < length() && !cells[static_cast<std::size_t>(i)].empty();
    }
    // Past the end a line has no width, as the page's typed arrays read there.
    int width(int i) const {
        return i >= 0 && i < length() ? cells[static_cast<std::size_t>(i)].width() : 0;
    }
    void set(int i, const WideCell& c) {
        if (i >= 0 && i < length()) cells[static_cast<std::size_t>(i)] = c;
    }
    int trimmed_length() const {
        for (int i = length() - 1; i >= 0; --i)
            if (has_content(i)) return i + width(i);
        return 0;
    }
    void resize(int cols) { cells.resize(static_cast<std::size_t>(cols)); }
    // Past the source's end the page's typed arrays read zeros: a cell of no width and nothing
    // in it, as a wide character's right half (a left half cut at the last column and copied
    // with the width it claims gets one so).
    void copy_from(const Line& src, int src_col, int dst_col, int n, bool reverse) {
        WideCell zero;
        zero.set_width(0);
        zero.wide_continuation = true;
        for (int k = 0; k < n; ++k) {
            const int c = reverse ? n - 1 - k : k;
            if (src_col + c >= 0 && src_col + c < src.length())
                set(dst_col + c, src.cells[static_cast<std::size_t>(src_col + c)]);
            else
                set(dst_col + c, zero);
        }
    }
    // Blanks [start, end), and the half of a wide character either edge cuts.
    void replace(int start, int end) {
        if (start > 0 && width(start - 1) == 2) set(start - 1, WideCell{});
        if (end < length() && width(end - 1) == 2) set(end, WideCell{});
        for (; start < end && start < length(); ++start)
            set(start, WideCell{});
    }
};

Line to_line(ScreenRow&& row) {
    Line line;
    line.wrapped = row.continued;
    line.cells = std::move(row.cells);
    return line;
}

ScreenRow to_row(Line&& line, bool runs_on) {
    ScreenRow row;
    row.wrapped = runs_on;
    row.continued = line.wrapped;
    row.cells = std::move(line.cells);
    // A left half in the last column lost its right half to the cut: blanked, as the page's.
    // (One column, which the page never has, holds nothing but such halves: they stay.)
    if (row.cells.size() >= 2 && row.cells.back().width() == 2) row.cells.back() = WideCell{};
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        const Cell& c = row.cells[i];
        if (!c.empty() || c.width() != 1 || !(c.fg == CellColor{}))
            row.used = static_cast<int>(i) + 1;
    }
    return row;
}

// The page's buffer: lines are shared by identity (a line may leave the list while a group
// still refers to it), so the list holds indices into a pool that never moves them.
struct Lines {
    std::deque<Line> pool;
    std::vector<int> list;
    int ybase = 0; // lines above the screen
    int x = 0, y = 0;
    int saved_x = 0, saved_y = 0;
    int cols = 0, rows = 0;
    std::size_t max_length = 0;

    Line& at(int i) { return pool[static_cast<std::size_t>(list[static_cast<std::size_t>(i)])]; }
    int length() const { return static_cast<int>(list.size()); }
    int add(int cols_, bool wrapped) {
        Line line;
        line.resize(cols_);
        line.wrapped = wrapped;
        pool.push_back(std::move(line));
        return static_cast<int>(pool.size()) - 1;
    }
    void push(int cols_) {
        list.push_back(add(cols_, false));
        if (list.size() > max_length) list.erase(list.begin());
    }
    void trim_start(int n) { list.erase(list.begin(), list.begin() + n); }
};

// The rows of a wrapped line are cut at the width, except where the next row starts with a wide
// character that did not fit: the blank left behind is no part of the text.
int wrapped_trimmed_length(std::vector<Line*>& lines, std::size_t i, int cols) {
    if (i == lines.size() - 1) return lines[i]->trimmed_length();
    const bool ends_in_null = !lines[i]->has_content(cols - 1) && lines[i]->width(cols - 1) == 1;
    if (ends_in_null && lines[i + 1]->width(0) == 2) return cols - 1;
    return cols;
}

void reflow_larger(Lines& b, int new_cols, int new_rows) {
    const int cursor = b.ybase + b.y;
    std::vector<int> to_remove; // pairs: first index, count
    for (int y = 0; y < b.length() - 1; ++y) {
        int i = y + 1;
        if (!b.at(i).wrapped) continue;
        std::vector<Line*> group{&b.at(y)};
        while (i < b.length() && b.at(i).wrapped)
            group.push_back(&b.at(i++));
        const int count = static_cast<int>(group.size());
        // The line the cursor is on is left to the program, which redraws it.
        if (cursor >= y && cursor < i) {
            y += count - 1;
            continue;
        }
        std::size_t dst = 0;
        int dst_col = wrapped_trimmed_length(group, dst, b.cols);
        std::size_t src = 1;
        int src_col = 0;
        // The page's emulator throws where the rows run out (a wide character moved on at the
        // very end): the model stops there instead.
        while (src < group.size() && dst < group.size()) {
            const int src_len = wrapped_trimmed_length(group, src, b.cols);
            const int n = std::min(src_len - src_col, new_cols - dst_col);
            group[dst]->copy_from(*group[src], src_col, dst_col, n, false);
            dst_col += n;
            if (dst_col == new_cols) {
                ++dst;
                dst_col = 0;
            }
            src_col += n;
            if (src_col == src_len) {
                ++src;
                src_col = 0;
            }
            // A wide character never ends a row: it goes on at the start of the next.
            if (dst_col == 0 && dst != 0 && dst < group.size() &&
                group[dst - 1]->width(new_cols - 1) == 2) {
                group[dst]->copy_from(*group[dst - 1], new_cols - 1, dst_col++, 1, false);
                group[dst - 1]->set(new_cols - 1, WideCell{});
            }
        }
        if (dst < group.size()) group[dst]->replace(dst_col, new_cols);
        int remove = 0;
        for (std::size_t k = group.size() - 1; k > 0; --k) {
            if (k > dst || group[k]->trimmed_length() == 0)
                ++remove;
            else
                break;
        }
        if (remove > 0) {
            to_remove.push_back(y + count - remove);
            to_remove.push_back(remove);
        }
        y += count - 1;
    }
    if (to_remove.empty()) return;

    std::vector<int> layout;
    std::size_t next = 0;
    int removed = 0;
    for (int i = 0; i < b.length(); ++i) {
        if (next < to_remove.size() && to_remove[next] == i) {
            i += to_remove[next + 1] - 1;
            removed += to_remove[next + 1];
            next += 2;
        } else {
            layout.push_back(b.list[static_cast<std::size_t>(i)]);
        }
    }
    b.list = std::move(layout);
    // Fewer rows: rows above come back down, or the cursor moves up and blank rows fill in.
    for (int k = 0; k < removed; ++k) {
        if (b.ybase == 0) {
            if (b.y > 0) --b.y;
            if (b.length() < new_rows) b.push(new_cols);
        } else {
            --b.ybase;
        }
    }
    b.saved_y = std::max(b.saved_y - removed, 0);
}

struct Insert {
    int start;
    std::vector<int> lines;
};

// Wrapped line lengths at the new width: a row that would end in a wide character's left half
// ends one short instead.
std::vector<int> smaller_line_lengths(std::vector<Line*>& group, int old_cols, int new_cols) {
    std::vector<int> lengths;
    int needed = 0;
    for (std::size_t i = 0; i < group.size(); ++i)
        needed += wrapped_trimmed_length(group, i, old_cols);
    int src_col = 0;
    std::size_t src_line = 0;
    int available = 0;
    while (available < needed) {
        if (needed - available < new_cols) {
            lengths.push_back(needed - available);
            break;
        }
        src_col += new_cols;
        const int old_len = wrapped_trimmed_length(group, src_line, old_cols);
        if (src_col > old_len) {
            src_col -= old_len;
            ++src_line;
        }
        const bool ends_wide = src_line < group.size() && group[src_line]->width(src_col - 1) == 2;
        if (ends_wide) --src_col;
        const int len = ends_wide ? new_cols - 1 : new_cols;
        lengths.push_back(len);
        available += len;
    }
    return lengths;
}

void reflow_smaller(Lines& b, int new_cols, int new_rows) {
    std::vector<Insert> inserts;
    int count_to_insert = 0;
    const int max_length = static_cast<int>(b.max_length);
    // A row the cursor moving down pops off the bottom stays where the page's list keeps it, and
    // its reflow, reading on upwards, still finds it there: `live` rows are the list, the ones
    // after them popped.
    int live = b.length();
    // From the bottom up: lines cut off the top need not be considered.
    for (int y = b.length() - 1; y >= 0; --y) {
        Line* line = &b.at(y);
        if (!line->wrapped && line->trimmed_length() <= new_cols) continue;
        std::vector<Line*> group{line};
        while (line->wrapped && y > 0) {
            line = &b.at(--y);
            group.insert(group.begin(), line);
        }
        const int count = static_cast<int>(group.size());
        const int cursor = b.ybase + b.y;
        if (cursor >= y && cursor < y + count) continue;

        const int last_length = group.back()->trimmed_length();
        const std::vector<int> lengths = smaller_line_lengths(group, b.cols, new_cols);
        const int to_add = static_cast<int>(lengths.size()) - count;
        const int trimmed = b.ybase == 0 && b.y != live - 1
                                ? std::max(0, b.y - max_length + to_add)
                                : std::max(0, live - max_length + to_add);
        std::vector<int> added;
        for (int k = 0; k < to_add; ++k)
            added.push_back(b.add(new_cols, true));
        for (int id : added)
            group.push_back(&b.pool[static_cast<std::size_t>(id)]);
        if (!added.empty()) {
            inserts.push_back({y + count + count_to_insert, added});
            count_to_insert += to_add;
        }

        // Backwards, so that the copy can be done in place.
        // A line of nothing but marks of no width has no lengths: nothing is copied.
        auto length_at = [&](int i) { return i >= 0 ? lengths[static_cast<std::size_t>(i)] : 0; };
        int dst = static_cast<int>(lengths.size()) - 1;
        int dst_col = length_at(dst);
        if (dst_col == 0) {
            --dst;
            dst_col = length_at(dst);
        }
        int src = count - 1;
        int src_col = last_length;
        while (src >= 0) {
            const int n = std::min(src_col, dst_col);
            if (dst < 0 || dst >= static_cast<int>(group.size())) break;
            group[static_cast<std::size_t>(dst)]->copy_from(*group[static_cast<std::size_t>(src)],
                                                            src_col - n, dst_col - n, n, true);
            dst_col -= n;
            if (dst_col == 0) {
                --dst;
                dst_col = length_at(dst);
            }
            src_col -= n;
            if (src_col == 0) {
                --src;
                src_col = wrapped_trimmed_length(group, static_cast<std::size_t>(std::max(src, 0)),
                                                 b.cols);
            }
        }
        // A row that ends short for a wide character gets a blank in its place.
        for (std::size_t k = 0; k < group.size() && k < lengths.size(); ++k)
            if (lengths[k] < new_cols) group[k]->set(lengths[k], WideCell{});

        for (int k = to_add - trimmed; k > 0; --k) {
            if (b.ybase == 0) {
                if (b.y < new_rows - 1) {
                    ++b.y;
                    --live;
                } else {
                    ++b.ybase;
                }
            } else if (b.ybase < std::min(max_length, live + count_to_insert) - new_rows) {
                ++b.ybase;
            }
        }
        b.saved_y = std::min(b.saved_y + to_add, b.ybase + new_rows - 1);
    }
    b.list.resize(static_cast<std::size_t>(live));
    if (inserts.empty()) return;

    // All the insertions in one pass from the end; what no longer fits goes off the top.
    const std::vector<int> original = b.list;
    const int original_length = static_cast<int>(original.size());
    int original_index = original_length - 1;
    std::size_t next = 0;
    int inserted = 0;
    std::vector<int> list(
        static_cast<std::size_t>(std::min(max_length, original_length + count_to_insert)), -1);
    auto set = [&](int i, int id) {
        if (i >= 0 && i < static_cast<int>(list.size())) list[static_cast<std::size_t>(i)] = id;
    };
    for (int i = std::min(max_length - 1, original_length + count_to_insert - 1); i >= 0; --i) {
        if (next < inserts.size() && inserts[next].start > original_index + inserted) {
            const std::vector<int>& lines = inserts[next].lines;
            for (int k = static_cast<int>(lines.size()) - 1; k >= 0; --k)
                set(i--, lines[static_cast<std::size_t>(k)]);
            ++i;
            inserted += static_cast<int>(lines.size());
            ++next;
        } else if (original_index >= 0) {
            set(i, original[static_cast<std::size_t>(original_index--)]);
        }
    }
    b.list = std::move(list);
}

void resize(Lines& b, int new_cols, int new_rows, bool reflow, int max_above) {
    const std::size_t new_max =
        static_cast<std::size_t>(new_rows) + static_cast<std::size_t>(reflow ? max_above : 0);
    b.max_length = std::max(b.max_length, new_max);
    if (b.cols < new_cols)
        for (int i = 0; i < b.length(); ++i)
            b.at(i).resize(new_cols);
    int add_to_y = 0;
    if (b.rows < new_rows) {
        for (int r = b.rows; r < new_rows; ++r) {
            if (b.length() >= new_rows + b.ybase) continue;
            if (b.ybase > 0 && b.length() <= b.ybase + b.y + add_to_y + 1) {
                // Room above and nothing below the cursor: a row comes back down.
                --b.ybase;
                ++add_to_y;
            } else {
                b.push(new_cols);
            }
        }
    } else {
        for (int r = b.rows; r > new_rows; --r) {
            if (b.length() <= new_rows + b.ybase) continue;
            if (b.length() > b.ybase + b.y + 1)
                b.list.pop_back(); // a row below the cursor
            else
                ++b.ybase; // the cursor's row stays: the top goes above
        }
    }
    if (new_max < b.max_length) {
        const int trim = b.length() - static_cast<int>(new_max);
        if (trim > 0) {
            b.trim_start(trim);
            b.ybase = std::max(b.ybase - trim, 0);
            b.saved_y = std::max(b.saved_y - trim, 0);
        }
        b.max_length = new_max;
    }
    b.x = std::min(b.x, new_cols - 1);
    b.y = std::min(b.y, new_rows - 1) + add_to_y;
    b.saved_x = std::min(b.saved_x, new_cols - 1);

    // One column holds no wide character: the page never goes below two, and its reflow
    // would never end.
    if (reflow && b.cols != new_cols && new_cols >= 2) {
        if (new_cols > b.cols)
            reflow_larger(b, new_cols, new_rows);
        else
            reflow_smaller(b, new_cols, new_rows);
    }
    if (b.cols > new_cols)
        for (int i = 0; i < b.length(); ++i)
            b.at(i).resize(new_cols);
    b.cols = new_cols;
    b.rows = new_rows;
}

constexpr std::uint32_t kRightHalf = 1u << 31;
constexpr std::uint32_t kMore = 1u << 30;   // the next word is another code point of the cell
constexpr std::uint32_t kColour = 1u << 29; // the next word is the cell's colour (and on)
constexpr std::uint32_t kWide = 1u << 28;   // a wide character's left half
constexpr std::uint32_t kNarrow = 1u << 27; // no columns of its own (a mark after a control)
// A wide character's left half whose right half follows blank and uncoloured, as a character
// put on the screen leaves it; that half takes no word and leaves the colour before as it is.
constexpr std::uint32_t kPaired = 1u << 26;
// The bytes of Cell::tail() that hold the colour (the first five, on this little-endian target).
constexpr std::uint64_t kColourBytes = (std::uint64_t{1} << (8 * sizeof(CellColor))) - 1;
static_assert(sizeof(CellColor) == 5 && std::endian::native == std::endian::little);
constexpr std::uint32_t kCodePoint = 0x1FFFFF;

std::uint32_t pack_colour(const CellColor& c) {
    const auto kind = static_cast<std::uint32_t>(c.kind) << 24;
    if (c.kind == CellColor::Kind::Indexed) return kind | c.index;
    if (c.kind == CellColor::Kind::Rgb)
        return kind | static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 |
               c.b;
    return kind;
}

CellColor unpack_colour(std::uint32_t w) {
    CellColor c;
    c.kind = static_cast<CellColor::Kind>((w >> 24) & 3);
    if (c.kind == CellColor::Kind::Indexed) c.index = static_cast<std::uint8_t>(w);
    if (c.kind == CellColor::Kind::Rgb) {
        c.r = static_cast<std::uint8_t>(w >> 16);
        c.g = static_cast<std::uint8_t>(w >> 8);
        c.b = static_cast<std::uint8_t>(w);
    }
    return c;
}

} // namespace

void keep_row(const ScreenRow& row, KeptRow& into) {
    into.continued = row.continued;
    const Cell* cells = row.cells.data();
    int end = std::min(row.used, static_cast<int>(row.cells.size()));
    while (end > 0) {
        const Cell& c = cells[end - 1];
        if (!c.empty() || c.width() != 1 || !(c.fg == CellColor{})) break;
        --end;
    }
    // A word a cell, most cells being one code point in the colour before; written to a
    // buffer that holds any row (at most kMaxCellChars + 2 words a cell) and then copied, so
    // no cell checks the room left.
    thread_local std::vector<std::uint32_t> scratch;
    const std::size_t worst = static_cast<std::size_t>(end) * (kMaxCellChars + 2);
    if (scratch.size() < worst) scratch.resize(worst);
    std::uint32_t* out = scratch.data();
    std::size_t n = 0;
    CellColor fg;
    // The tail of a one-column cell of one code point in the colour before: such a cell is
    // one word.
    Cell plain;
    std::uint64_t plain_tail = plain.tail();
    Cell wide = plain;
    wide.set_width(2);
    std::uint64_t wide_tail = wide.tail();
    Cell right_half;
    right_half.set_width(0);
    right_half.wide_continuation = true;
    const std::uint64_t right_half_tail = right_half.tail();
    for (int i = 0; i < end; ++i) {
        const Cell& c = cells[i];
        if (c.chars[1] == 0 && c.tail() == plain_tail) {
            out[n++] = c.chars[0] & kCodePoint;
            continue;
        }
        // A wide character in the colour before, its right half blank after it: one word.
        if (c.chars[1] == 0 && c.tail() == wide_tail && i + 1 < end && cells[i + 1].chars[0] == 0 &&
            cells[i + 1].tail() == right_half_tail) {
            out[n++] = (c.chars[0] & kCodePoint) | kWide | kPaired;
            ++i;
            continue;
        }
        // The same in another colour: the word and the colour's.
        if (c.chars[1] == 0 && ((c.tail() ^ plain_tail) & ~kColourBytes) == 0) {
            out[n++] = (c.chars[0] & kCodePoint) | kColour;
            out[n++] = pack_colour(c.fg);
            fg = c.fg;
            plain_tail = c.tail();
            wide.fg = fg;
            wide_tail = wide.tail();
            continue;
        }
        int k = 1;
        while (k < kMaxCellChars && c.chars[k] && c.chars[0])
            ++k;
        const bool colour = std::memcmp(&c.fg, &fg, sizeof fg) != 0;
        const bool narrow = c.width() == 0 && !c.wide_continuation;
        const bool paired = c.width() == 2 && i + 1 < end && cells[i + 1].chars[0] == 0 &&
                            cells[i + 1].tail() == right_half_tail;
        out[n++] = (c.chars[0] & kCodePoint) | (c.wide_continuation ? kRightHalf : 0) |
                   (c.width() == 2 ? kWide : 0) | (narrow ? kNarrow : 0) | (colour ? kColour : 0) |
                   (k > 1 ? kMore : 0) | (paired ? kPaired : 0);
        i += paired ? 1 : 0;
        for (int m = 1; m < k; ++m)
            out[n++] = (c.chars[m] & kCodePoint) | (m + 1 < k ? kMore : 0);
        if (colour) out[n++] = pack_colour(c.fg);
        fg = c.fg;
        plain.fg = fg;
        plain_tail = plain.tail();
        wide.fg = fg;
        wide_tail = wide.tail();
    }
    into.words.assign(out, out + n);
}

ScreenRow unpack_row(const KeptRow& kept, int cols) {
    ScreenRow row;
    row.continued = kept.continued;
    row.cells.resize(static_cast<std::size_t>(std::max(cols, 0)));
    CellColor fg;
    std::size_t i = 0;
    int col = 0;
    Cell* cells = row.cells.data();
    Cell pen;
    std::uint64_t pen_tail = pen.tail();
    while (i < kept.words.size()) {
        const std::uint32_t w = kept.words[i++];
        if (w <= kCodePoint && col < cols) {
            // One code point, one column, the colour before: into the blank cell in place.
            cells[col].chars[0] = w;
            cells[col++].set_tail(pen_tail);
            continue;
        }
        Cell cell;
        cell.chars[0] = w & kCodePoint;
        cell.wide_continuation = (w & kRightHalf) != 0;
        cell.set_width(w & kWide ? 2 : w & (kRightHalf | kNarrow) ? 0 : 1);
        for (int k = 1; (kept.words[i - 1] & kMore) && i < kept.words.size(); ++k) {
            const std::uint32_t more = kept.words[i++];
            if (k < kMaxCellChars) cell.chars[k] = more & kCodePoint;
        }
        if ((w & kColour) && i < kept.words.size()) {
            fg = unpack_colour(kept.words[i++]);
            pen.fg = fg;
            pen_tail = pen.tail();
        }
        cell.fg = fg;
        if (col < cols) row.cells[static_cast<std::size_t>(col)] = cell;
        ++col;
        if (w & kPaired) {
            if (col < cols) {
                Cell& half = row.cells[static_cast<std::size_t>(col)];
                half.set_width(0);
                half.wide_continuation = true;
            }
            ++col;
        }
    }
    row.used = std::min(col, cols);
    return row;
}

void resize_lines(ResizeLines& buffer, int old_cols, int new_rows, int new_cols, bool reflow,
                  int max_above) {
    Lines b;
    b.cols = old_cols;
    b.ybase = std::clamp(buffer.above, 0, static_cast<int>(buffer.lines.size()));
    b.rows = static_cast<int>(buffer.lines.size()) - b.ybase;
    b.x = buffer.cursor_col;
    b.y = buffer.cursor_row;
    // The page keeps the saved row counted from the top of all its rows.
    b.saved_x = buffer.saved_col;
    b.saved_y = b.ybase + buffer.saved_row;
    max_above = std::max(max_above, 0);
    b.max_length = static_cast<std::size_t>(b.rows) + static_cast<std::size_t>(max_above);
    for (ScreenRow& row : buffer.lines) {
        b.pool.push_back(to_line(std::move(row)));
        b.pool.back().resize(old_cols);
        b.list.push_back(static_cast<int>(b.pool.size()) - 1);
    }
    resize(b, new_cols, new_rows, reflow, max_above);

    // Whatever happened above, the screen is whole and the cursor on it.
    std::vector<int> ids;
    for (int id : b.list)
        if (id >= 0) ids.push_back(id);
    b.ybase = std::clamp(b.ybase, 0, static_cast<int>(ids.size()));
    while (static_cast<int>(ids.size()) < b.ybase + new_rows)
        ids.push_back(b.add(new_cols, false));
    ids.resize(static_cast<std::size_t>(b.ybase + new_rows));
    buffer.lines.clear();
    buffer.lines.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Line& line = b.pool[static_cast<std::size_t>(ids[i])];
        line.resize(new_cols);
        const bool runs_on =
            i + 1 < ids.size() && b.pool[static_cast<std::size_t>(ids[i + 1])].wrapped;
        buffer.lines.push_back(to_row(std::move(line), runs_on));
    }
    buffer.above = b.ybase;
    buffer.cursor_row = std::clamp(b.y, 0, new_rows - 1);
    buffer.cursor_col = std::clamp(b.x, 0, new_cols - 1);
    // Unclamped, as the page keeps it: a restore puts the cursor on the nearest row.
    buffer.saved_row = b.saved_y - b.ybase;
    buffer.saved_col = b.saved_x;
}

} // namespace qv
