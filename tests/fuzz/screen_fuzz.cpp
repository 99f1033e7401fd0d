// The screen layer fed any bytes, in pieces the input chooses, beside libvterm's own screen.
// Any input must leave a consistent grid behind; on input made only of what both are meant to
// treat alike (printable ASCII, line and cursor controls, erasing, scrolling, colours), every
// cell must hold what libvterm's holds.
//
// Input: byte 0 picks the size and the mode; the rest is the stream, or in the compared mode
// a sequence of token numbers.

#include <support/reference_screen.hpp>
#include <terminal/screen.hpp>

#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace qv;

// One token of the compared alphabet; `arg` is the next input byte.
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
}

void compare(const Screen& ours, const ReferenceScreen& ref) {
    for (int r = 0; r < ours.rows(); ++r) {
        for (int c = 0; c < ours.cols(); ++c) {
            const VTermScreenCell want = ref.cell(r, c);
            const Cell& got = ours.row(r).cells[static_cast<std::size_t>(c)];
            if (static_cast<std::uint32_t>(got.chars[0]) != want.chars[0]) __builtin_trap();
            if (!want.chars[0]) continue; // blank cells carry no colour of interest
            if (VTERM_COLOR_IS_DEFAULT_FG(&want.fg)) {
                if (got.fg.kind != CellColor::Kind::Default) __builtin_trap();
            } else if (VTERM_COLOR_IS_INDEXED(&want.fg)) {
                if (got.fg.kind != CellColor::Kind::Indexed || got.fg.index != want.fg.indexed.idx)
                    __builtin_trap();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1 << 16) return -1;
    const int rows = 1 + data[0] % 8, cols = 2 + (data[0] / 8) % 15;
    const bool compared = data[0] >= 128;
    Screen ours(rows, cols);
    if (!compared) {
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
    ReferenceScreen ref(rows, cols);
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const std::string piece = token(data[i], data[i + 1], rows, cols);
        ours.feed(piece);
        ref.feed(piece);
        check_grid(ours);
        compare(ours, ref);
    }
    return 0;
}
