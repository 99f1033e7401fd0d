// The screen model fed any bytes, in pieces the input chooses, or a sequence of its common
// controls. Any input must leave a consistent grid behind: every row as wide as the screen,
// nothing past a row's used part, the cursor on the screen (or just past its last column, where
// the page keeps a pending wrap). What the cells hold is the page comparison's (page-diff).
//
// Input: byte 0 picks the size and the mode; the rest is the stream, or in the token mode
// a sequence of token numbers.

#include <terminal/screen.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace qv;

// One token of the alphabet of common controls; `arg` is the next input byte.
std::string token(std::uint8_t kind, std::uint8_t arg, int rows, int cols) {
    auto n = [&](int lo, int hi) { return std::to_string(lo + arg % (hi - lo + 1)); };
    switch (kind % 20) {
    case 0:
    case 1:
    case 2:
        return std::string(1 + arg % 12, static_cast<char>('a' + kind % 26));
    case 3:
        return std::string(1 + arg % (3 * cols), 'x');
    case 4:
        return "\r\n";
    case 5:
        // A bare line feed ends a pending wrap, as on the page, where libvterm keeps it: after
        // a carriage return both agree.
        return arg % 2 ? "\r\n" : "\r";
    case 6:
        return arg % 2 ? "\b" : "\t";
    case 7:
        return "\x1b[" + n(1, rows + 1) + ";" + n(1, cols + 2) + "H";
    case 8:
        return "\x1b[" + n(0, 2) + "K";
    case 9:
        return "\x1b[" + n(0, 2) + "J";
    case 10:
        return "\x1b[" + n(1, 5) + (arg % 2 ? "@" : "P");
    case 11:
        return "\x1b[" + n(1, 3) + (arg % 2 ? "L" : "M");
    case 12:
        return "\x1b[" + n(1, rows) + ";" + std::to_string(1 + (arg / 7) % rows) + "r";
    case 13:
        return arg % 2 ? "\x1bM"
                       : "\x1b"
                         "D";
    case 14:
        return "\x1b[" + n(1, 3) + (arg % 2 ? "S" : "T");
    case 15:
        return "\x1b[" + n(30, 37) + "m";
    case 16:
        return "\x1b[38;5;" + std::to_string(arg) + "m";
    case 17:
        return arg % 3 ? "\x1b[0m" : (arg % 2 ? "\x1b[?1049h" : "\x1b[?1049l");
    case 18:
        return "\x1b[" + n(1, 6) + "X";
    default:
        return arg % 2 ? "\x1b"
                         "7"
                       : "\x1b"
                         "8";
    }
}

void check_grid(const Screen& ours) {
    for (int r = 0; r < ours.rows(); ++r) {
        const ScreenRow& row = ours.row(r);
        if (static_cast<int>(row.cells.size()) != ours.cols()) __builtin_trap();
        if (row.used < 0 || row.used > ours.cols()) __builtin_trap();
        for (int c = row.used; c < ours.cols(); ++c)
            if (!row.cells[static_cast<std::size_t>(c)].empty()) __builtin_trap();
    }
    const GridBuffer& b = ours.grid().buffer();
    if (b.y < 0 || b.y >= ours.rows() || b.x < 0 || b.x > ours.cols() + 1) __builtin_trap();
    if (b.scroll_top < 0 || b.scroll_bottom >= ours.rows() || b.scroll_top > b.scroll_bottom)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1 << 16) return -1;
    const int rows = 1 + data[0] % 8, cols = 2 + (data[0] / 8) % 15;
    const bool tokens = data[0] >= 128;
    Screen ours(rows, cols);
    if (!tokens) {
        // Raw bytes, cut where the input's own bytes say (a byte below 4 ends a piece).
        std::size_t start = 1;
        for (std::size_t i = 1; i <= size; ++i) {
            if (i == size || data[i] < 4) {
                ours.feed(std::string_view(reinterpret_cast<const char*>(data) + start, i - start));
                check_grid(ours);
                start = i + 1;
            }
        }
        return 0;
    }
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        ours.feed(token(data[i], data[i + 1], rows, cols));
        check_grid(ours);
    }
    return 0;
}
