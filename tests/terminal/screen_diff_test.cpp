// Our screen layer against libvterm's own screen, on random streams of text and controls.
#include <core/utf8.hpp>
#include <support/reference_screen.hpp>
#include <terminal/cell_width.hpp>
#include <terminal/output_text.hpp>
#include <terminal/screen.hpp>

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>

namespace qv {
namespace {

std::string random_piece(std::mt19937& rng, int rows, int cols) {
    auto num = [&](int lo, int hi) {
        return std::to_string(lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)));
    };
    auto word = [&](int max) {
        std::string w;
        for (int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(max)); n > 0; --n)
            w.push_back(static_cast<char>(rng() % 8 ? 'a' + rng() % 26 : ' '));
        return w;
    };
    switch (rng() % 56) {
    case 0:
    case 1:
    case 2:
        return word(12);
    case 3:
    case 4:
    case 5:
        return word(3 * cols); // long runs: the grid shortcut
    case 6:
        return "\r\n";
    case 7:
        return "\n";
    case 8:
        return "\r";
    case 9:
        return "\b";
    case 10:
        return "\t";
    case 11:
        return "\x1b[" + num(1, rows + 1) + ";" + num(1, cols + 2) + "H";
    case 12:
        return "\x1b[" + num(0, 2) + "K";
    case 13:
        return "\x1b[" + num(0, 2) + "J";
    case 14:
        return "\x1b[" + num(1, 5) + (rng() % 2 ? "@" : "P");
    case 15:
        return "\x1b[" + num(1, 3) + (rng() % 2 ? "L" : "M");
    case 16:
        return "\x1b[" + num(1, rows) + ";" + num(1, rows) + "r";
    case 17:
        return rng() % 2 ? "\x1bM"
                         : "\x1b"
                           "D";
    case 18:
        return "\x1b[" + num(1, 3) + (rng() % 2 ? "S" : "T");
    case 19:
        return "\x1b[" + num(30, 37) + "m";
    case 20:
        return "\x1b[38;5;" + num(0, 255) + "m";
    case 21:
        return "\x1b[38;2;" + num(0, 255) + ";" + num(0, 255) + ";" + num(0, 255) + "m";
    case 22:
        return rng() % 3 ? "\x1b[0m" : (rng() % 2 ? "\x1b[?1049h" : "\x1b[?1049l");
    case 23:
        return rng() % 2 ? "\xE4\xB8\x96\xE7\x95\x8C" : "e\xCC\x81";
    case 24:
        return "\x1b[" + num(1, 6) + "X";
    case 25:
        return rng() % 2 ? "\x1b"
                           "7"
                         : "\x1b"
                           "8";
    // Everything that changes where printable text lands, or hides it in a sequence.
    case 26:
        return rng() % 2 ? "\x1b]0;" + word(20) + "\x07" : "\x1b]2;" + word(20) + "\x1b\\";
    case 27:
        return "\x1bP" + word(10) + "\x1b\\";
    case 28:
        return rng() % 2 ? "\x1b(0" : "\x1b(B";
    case 29:
        return rng() % 2 ? "\x0e" : "\x0f";
    case 30:
        return rng() % 2 ? "\x1bN" : "\x1bO";
    case 31:
        return rng() % 2 ? "\x1b[4h" : "\x1b[4l";
    case 32:
        return rng() % 2 ? "\x1b[?6h" : "\x1b[?6l";
    case 33:
        return rng() % 4 ? "\x1b[!p"
                         : "\x1b"
                           "c";
    case 34:
        return rng() % 2 ? "\x18" : "\x1a";
    case 35:
        return std::string(1, static_cast<char>(0xC3)) + word(8); // broken sequence
    case 36:
        return rng() % 2 ? std::string("ab\x7f"
                                       "cd",
                                       5)
                         : std::string("ab\0cd", 5);
    case 37:
        return "\x1b[" + num(1, 9) + "h" + "\x1b[?" + num(1, 9) + "l";
    case 38:
        return rng() % 8 ? "\x1b[?7l" : "\x1b#6";
    // What the direct path handles itself, and the forms next to it that it must leave alone.
    case 40: {
        static const char* sgr[] = {"1;3",   "0;38;5;",   "22;9", "48;2;1;2;3;3", ";3",
                                    "38;5;", "38;2;1;2;", "4;7",  "38:5:",        "48;5;9;9"};
        std::string seq = sgr[rng() % std::size(sgr)] + num(0, 300);
        // A colour without its parameters makes libvterm 0.1.4 read parameters left over from
        // earlier sequences: no stable reference.
        if (seq.ends_with(";38") || seq.ends_with(";48")) seq += ";5;1";
        return "\x1b[" + seq + "m";
    }
    case 41:
        return rng() % 2 ? "\x1b[m" : "\x1b[38;5;255;1m";
    case 42: {
        static const char* moves = "ABCDGd";
        std::string arg = rng() % 4 ? num(0, 2 * cols) : "";
        return "\x1b[" + arg + moves[rng() % 6];
    }
    case 43:
        return rng() % 2 ? "\x1b[;" + num(0, cols + 2) + "H" : "\x1b[H";
    case 44: {
        static const char* erases[] = {"\x1b[3J", "\x1b[?K", "\x1b[1;2K",
                                       "\x1b[K",  "\x1b[J",  "\x1b[?2J"};
        return erases[rng() % std::size(erases)];
    }
    case 45:
    case 46: {
        static const char* text[] = {
            // No mark on its own: after a control it takes a cell of its own, as on the page
            // and not in libvterm (the page comparison covers it).
            "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80", "a\xCC\x81\xCC\x82", "a",
            "\xE2\x94\x80\xE2\x94\xBC", "h\xC3\xA9llo",     "\xCE\x95\xCE\xBB",

        };
        std::string t;
        for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k)
            t += text[rng() % std::size(text)];
        return t;
    }
    case 47:
        return "\x07";
    case 48:
        return rng() % 2 ? "\x1b[r" : "\n\n\n";
    case 49:
        return rng() % 2 ? "\x1b[20h" : "\x1b[20l";
    case 50:
        return "\x1b[" + num(1, rows) + "d" + word(4);
    case 51:
        return "\x1b[" + num(1, cols) + "G\xE4\xB8\x96";
    case 52:
        return "\x1b[" + num(1, 4) + "B" + word(cols);
    default:
        return word(cols) + "\r\n";
    }
}

// Where libvterm and the page part, the page holds and the page comparison checks it: wide
// characters (libvterm inserts one cell for them, keeps its cursor on one in the last two
// columns and the last column one no longer fits in), insert mode, a line feed with no
// carriage return (libvterm keeps a pending wrap over it), and other character sets
// (libvterm ignores them for ASCII after other text within one write, the page never does).
// Streams for the libvterm comparisons leave those out.
std::string libvterm_piece(std::mt19937& rng, int rows, int cols) {
    for (;;) {
        std::string piece = random_piece(rng, rows, cols);
        bool insert = false;
        for (std::size_t at = piece.find("\x1b["); at != std::string::npos;
             at = piece.find("\x1b[", at + 1)) {
            std::size_t end = at + 2;
            while (end < piece.size() &&
                   (std::isdigit(static_cast<unsigned char>(piece[end])) || piece[end] == ';'))
                ++end;
            if (end < piece.size() && piece[end] == 'h' &&
                piece.substr(at + 2, end - at - 2) == "4")
                insert = true;
        }
        // Single shifts and double-width lines too: there libvterm puts a mark after a pending
        // wrap on the next row, where the page joins it.
        const bool wide = std::any_of(piece.begin(), piece.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0xE3 && static_cast<unsigned char>(c) <= 0xF4;
        });
        bool bare_feed = false;
        for (std::size_t k = 0; k < piece.size(); ++k)
            bare_feed = bare_feed || (piece[k] == '\n' && (k == 0 || piece[k - 1] != '\r'));
        // Where the page's semantics differ from libvterm's and the screen model follows the
        // page: a soft reset (the page resets the pen and the saved cursor), the saved cursor
        // (its row moves with scrolled text), inserted and deleted lines (the cursor goes to
        // the first column), scroll regions (the page ignores one of fewer than two rows),
        // autowrap turned off while a wrap pends (the page then writes the last column),
        // origin mode (the page's relative moves count from the region's top once more),
        // index and reverse index (at a pending wrap the page ends it), leaving the
        // alternate screen by 1049 (the page restores the saved pen, also when not on it, and
        // keeps the alternate screen when it is entered again).
        // A broken UTF-8 sequence shows as U+FFFD on the page, as the reader decodes it; tabs
        // and erasing, inserting and deleting characters at a pending wrap leave the last
        // column as it is on the page.
        const bool page_only = piece.find("\x1b[!p") != std::string::npos ||
                               (!piece.empty() && piece[0] == '\xC3') ||
                               piece.find("\x1b[?1049") != std::string::npos ||
                               piece.find("\x1b"
                                          "D") != std::string::npos ||
                               piece.find("\x1bM") != std::string::npos ||
                               piece.find("\x1b[?6h") != std::string::npos ||
                               piece.find("\x1b[?7l") != std::string::npos ||
                               piece.find("\x1b"
                                          "7") != std::string::npos ||
                               piece.find("\x1b"
                                          "8") != std::string::npos ||
                               piece.find('\t') != std::string::npos ||
                               (piece.size() > 2 && piece.rfind("\x1b[", 0) == 0 &&
                                std::strchr("LMrJKX@P", piece.back()) != nullptr);
        if (!insert && !wide && !bare_feed && !page_only &&
            piece.find_first_of("\x0e\x0f") == std::string::npos &&
            piece.find("\x1b(") == std::string::npos && piece.find("\x1bN") == std::string::npos &&
            piece.find("\x1bO") == std::string::npos && piece.find("\x1b#") == std::string::npos)
            return piece;
    }
}

void expect_same(const Screen& ours, const ReferenceScreen& ref, int rows, int cols,
                 const std::string& where, bool wide_rows = false) {
    for (int r = 0; r < rows; ++r) {
        // Rows with wide characters are left out: where a wide character is partly overwritten,
        // erased or shifted, libvterm keeps stale halves that a terminal does not show.
        bool wide = false;
        for (int c = 0; c < cols; ++c) {
            VTermScreenCell w = ref.cell(r, c);
            const Cell& g = ours.row(r).cells[static_cast<std::size_t>(c)];
            wide = wide || w.width == 2 || w.chars[0] == 0xFFFFFFFFu || g.wide_continuation ||
                   g.chars[0] >= 0x2E80 || (w.chars[0] >= 0x2E80 && w.chars[0] != 0xFFFFFFFFu);
        }
        if (wide && !wide_rows) continue;
        // A mark after a control takes a cell of its own, and one at the last column stays
        // on its row, as on the page, which libvterm does not do: rows with marks are the
        // page comparison's (page_diff_test).
        bool marks = false;
        for (int c = 0; c < cols; ++c) {
            const VTermScreenCell w = ref.cell(r, c);
            const Cell& g = ours.row(r).cells[static_cast<std::size_t>(c)];
            marks = marks || (g.chars[0] && cell_width(g.chars[0]) == 0) ||
                    (w.chars[0] && w.chars[0] != 0xFFFFFFFFu && w.chars[1]);
        }
        if (marks) continue;
        // A wide character that no longer fitted went on to the next row: the page clears the
        // last column it left, libvterm keeps it.
        if (r + 1 < rows && cols > 1 && ours.row(r + 1).cells[1].wide_continuation) continue;
        for (int c = 0; c < cols; ++c) {
            VTermScreenCell want = ref.cell(r, c);
            const Cell& got = ours.row(r).cells[static_cast<std::size_t>(c)];
            bool right_half = c > 0 && ref.cell(r, c - 1).width == 2;
            // libvterm leaves the right half's marker behind when a narrow character overwrites
            // the left half of a wide one; we clear it. Nothing to compare there.
            if (right_half && ref.cell(r, c - 1).chars[0] != 0 &&
                ref.cell(r, c - 1).chars[0] < 0x1100)
                continue;
            ASSERT_EQ(got.wide_continuation, right_half) << where << " at " << r << "," << c;
            if (right_half) continue;
            // Overwriting the right half of a wide character blanks its left half here, as a
            // terminal shows it; libvterm keeps the character.
            if (want.chars[0] >= 0x1100 && got.empty() && c + 1 < cols &&
                ref.cell(r, c + 1).chars[0] != 0xFFFFFFFFu)
                continue;
            for (int i = 0; i < kMaxCellChars; ++i) {
                char32_t w = i < VTERM_MAX_CHARS_PER_CELL ? want.chars[i] : 0;
                ASSERT_EQ(static_cast<std::uint32_t>(got.chars[i]), static_cast<std::uint32_t>(w))
                    << where << " at " << r << "," << c << " char " << i;
                if (!w) break;
            }
            if (!want.chars[0]) continue; // blank cells carry no colour of interest
            if (VTERM_COLOR_IS_DEFAULT_FG(&want.fg)) {
                ASSERT_EQ(got.fg.kind, CellColor::Kind::Default)
                    << where << " at " << r << "," << c;
            } else if (VTERM_COLOR_IS_INDEXED(&want.fg)) {
                ASSERT_EQ(got.fg.kind, CellColor::Kind::Indexed) << where;
                ASSERT_EQ(got.fg.index, want.fg.indexed.idx) << where;
            } else {
                ASSERT_EQ(got.fg.kind, CellColor::Kind::Rgb) << where;
                ASSERT_EQ(got.fg.r, want.fg.rgb.red) << where;
                ASSERT_EQ(got.fg.g, want.fg.rgb.green) << where;
                ASSERT_EQ(got.fg.b, want.fg.rgb.blue) << where;
            }
        }
    }
}

TEST(ScreenDiff, MatchesLibvtermScreenOnRandomStreams) {
    std::mt19937 rng(11);
    for (int round = 0; round < 800; ++round) {
        const int rows = 2 + static_cast<int>(rng() % 8), cols = 5 + static_cast<int>(rng() % 15);
        Screen ours(rows, cols);
        ReferenceScreen ref(rows, cols);
        std::string stream;
        std::vector<std::string> pieces;
        for (int k = 0; k < 60; ++k) {
            std::string piece = libvterm_piece(rng, rows, cols);
            stream += piece;
            pieces.push_back(piece);
            ours.feed(piece);
            ref.feed(piece);
            expect_same(ours, ref, rows, cols,
                        "round " + std::to_string(round) + " step " + std::to_string(k));
            if (HasFatalFailure()) {
                std::string list;
                for (const auto& p : pieces)
                    list += testing::PrintToString(p) + ",\n";
                ADD_FAILURE() << rows << "x" << cols << " pieces:\n" << list;
                return;
            }
        }
    }
}

// Text written on fresh rows only (line ends, wraps and whole-screen erases), so no wide
// character is ever partly overwritten and rows holding them are compared too.
std::string unicode_piece(std::mt19937& rng) {
    static const char* text[] = {"abc ",
                                 "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                 "\xF0\x9F\x98\x80",
                                 "e\xCC\x81",
                                 "a\xCC\x81\xCC\x82\xCC\x83",
                                 "\xE2\x94\x82 \xE2\x94\x80\xE2\x94\xBC",
                                 "h\xC3\xA9llo na\xC3\xAFve ",
                                 "\xD0\xBA\xD0\xB8\xD1\x80",
                                 "\xEF\xBC\xA1",
                                 "\xE2\x9C\x93 \xE2\x86\x92 ",
                                 "a\xE2\x80\x8B"}; // no width of its own
    switch (rng() % 12) {
    case 0:
        return "\r\n";
    case 1:
        return "\x1b[3" + std::to_string(rng() % 8) + "m";
    case 2:
        return "\x1b[38;2;" + std::to_string(rng() % 256) + ";9;9m";
    case 3:
        return rng() % 4 ? "\x1b[0m" : "\x1b[2J\x1b[H";
    default:
        return text[rng() % std::size(text)];
    }
}

TEST(ScreenDiff, MatchesLibvtermOnUnicodeText) {
    std::mt19937 rng(23);
    for (int round = 0; round < 300; ++round) {
        const int rows = 2 + static_cast<int>(rng() % 6), cols = 6 + static_cast<int>(rng() % 30);
        Screen ours(rows, cols);
        ReferenceScreen ref(rows, cols);
        std::string stream;
        for (int k = 0; k < 80; ++k) {
            std::string piece = unicode_piece(rng);
            stream += piece;
            ours.feed(piece);
            ref.feed(piece);
            expect_same(ours, ref, rows, cols,
                        "round " + std::to_string(round) + " step " + std::to_string(k), true);
            if (HasFatalFailure()) {
                ADD_FAILURE() << rows << "x" << cols << " stream "
                              << testing::PrintToString(stream);
                return;
            }
        }
    }
}

TEST(ScreenDiff, MatchesLibvtermAcrossChunkSplits) {
    // One long stream in odd-sized pieces that cut sequences and characters anywhere. The
    // reference gets the same pieces, each cut back to its last whole character as our layer
    // does. (libvterm's own result depends on where its writes end in places: ASCII after a
    // non-ASCII byte ignores the G0 set within one write, and a mark after a base at the
    // screen's edge combines only within one; feeding it whole would compare those.)
    std::mt19937 rng(5);
    std::string stream;
    for (int k = 0; k < 3000; ++k)
        stream += libvterm_piece(rng, 10, 30);
    Screen ours(10, 30);
    ReferenceScreen ref(10, 30);
    std::string ref_held;
    for (std::size_t at = 0; at < stream.size();) {
        const std::string_view piece = std::string_view(stream).substr(at, 1 + rng() % 700);
        at += piece.size();
        ours.feed(piece);
        ref_held += piece;
        const std::size_t tail = incomplete_utf8_tail(ref_held);
        ref.feed(std::string_view(ref_held).substr(0, ref_held.size() - tail));
        ref_held.erase(0, ref_held.size() - tail);
        expect_same(ours, ref, 10, 30, "split at " + std::to_string(at));
        if (HasFatalFailure()) return;
    }
}

} // namespace
} // namespace qv
