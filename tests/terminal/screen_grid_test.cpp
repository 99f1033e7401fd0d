// The grid's operations against what the page's emulator shows for the same stream.
#include <terminal/screen.hpp>
#include <terminal/screen_text.hpp>

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// One row of the table: a fresh screen of rows by cols is fed the stream, then must show the given
// screen_text, hold its cursor at column x and row y (both zero-based), and have the alternate
// screen on or off as alt says.
struct PageCase {
    const char* name;
    int rows, cols;
    std::string stream;
    std::string text; // screen_text
    int x, y;         // the cursor
    bool alt;
};

// Each stream's text and cursor as the page's emulator (xterm.js 6 headless, with the page's
// width provider and scrollback) leaves them.
TEST(ScreenGrid, FollowsThePageOnEachFamily) {
    // Widths are read back through the cursor. In the REP case, one cluster is printed and then
    // repeated five more times; six copies ending at x 12 means each copy took two columns, so the
    // whole cluster was repeated rather than only its last code point.
    const PageCase cases[] = {
        {"CSI s and u save and restore the cursor", 3, 10, "ab\x1b[s\r\ncd\x1b[uX", "abX\ncd", 3, 0,
         false},
        {"REP repeats the whole cluster", 2, 20, "\xe2\x9c\x94\xef\xb8\x8f\x1b[5b",
         "\xe2\x9c\x94\xef\xb8\x8f\xe2\x9c\x94\xef\xb8\x8f\xe2\x9c\x94\xef\xb8\x8f\xe2\x9c\x94\xef"
         "\xb8\x8f\xe2\x9c\x94\xef\xb8\x8f\xe2\x9c\x94\xef\xb8\x8f",
         12, 0, false},
        {"REP after a combining mark", 2, 10, "e\xcc\x81\x1b[2b",
         "e\xcc\x81"
         "e\xcc\x81"
         "e\xcc\x81",
         3, 0, false},
        {"entering the alternate screen again keeps it", 2, 10, "\x1b[?1049hab\x1b[?1049hcd",
         "abcd", 4, 0, true},
        {"legacy 47 entered again keeps it", 2, 10, "\x1b[?47hab\x1b[?47hcd\x1b[?47lx", "    x", 5,
         0, false},
        {"a region of one row is ignored", 3, 10, "ab\x1b[2;2rX", "abX", 3, 0, false},
        {"a region upside down is ignored", 3, 10, "ab\x1b[3;1rX", "abX", 3, 0, false},
        {"IL goes to the first column", 3, 10, "abc\r\ndef\x1b[Lx", "abc\nx\ndef", 1, 1, false},
        {"DL goes to the first column", 3, 10, "abc\r\ndef\x1b[1;3H\x1b[Mx", "xef", 1, 0, false},
        {"special graphics y and z", 2, 10, "\x1b(0xyzq\x1b(Bq",
         "\xe2\x94\x82\xe2\x89\xa4\xe2\x89\xa5\xe2\x94\x80q", 5, 0, false},
        {"DECRC restores the character set", 2, 10,
         "\x1b(0\x1b"
         "7\x1b(B\x1b"
         "8q",
         "\xe2\x94\x80", 1, 0, false},
        {"DECSTR resets the character set", 2, 10, "\x1b(0\x1b[!pq", "q", 1, 0, false},
        {"DECRC after scrolling follows the text", 3, 10,
         "\x1b[3;1Ha\x1b"
         "7\r\n\r\nb\x1b"
         "8X",
         "aX\n\nb", 2, 0, false},
        {"EL at a pending wrap keeps the last character", 2, 5, "abcde\x1b[K", "abcde", 5, 0,
         false},
        {"ED at a pending wrap keeps the last character", 2, 5, "abcde\x1b[J", "abcde", 5, 0,
         false},
        {"a tab at a pending wrap does nothing", 2, 5, "abcde\tX", "abcdeX", 1, 1, false},
        {"ECH at a pending wrap erases the last column", 2, 5, "abcde\x1b[X", "abcd", 4, 0, false},
        {"a line feed into a continued row ends the wrap", 3, 5, "abcdefg\x1b[H\n", "abcde\nfg", 0,
         1, false},
        {"origin mode moves count from the region top twice", 6, 10, "\x1b[2;5r\x1b[?6h\x1b[2BX",
         "\n\n\n\nX", 1, 4, false},
        {"a mark at a pending wrap joins the last character", 2, 5,
         "abcde\xcc\x81"
         "f",
         "abcde\xcc\x81"
         "f",
         1, 1, false},
        {"SGR colon form and a broken colour", 2, 10, "\x1b[38:2::1:2:3mA\x1b[38;5mB", "AB", 2, 0,
         false},
    };
    // Each case gets its own Screen, so no mode, region or character set carries over from one
    // case to the next. The case name is streamed into every failure message to identify the
    // failing row.
    for (const PageCase& c : cases) {
        Screen screen(c.rows, c.cols);
        // The whole stream goes in one feed call, so these cases do not exercise sequences split
        // across reads.
        screen.feed(c.stream);
        EXPECT_EQ(screen_text(screen), c.text) << c.name;
        // The cursor comes from the grid's buffer. In the pending-wrap cases it stays past the
        // last column: "abcde" in 5 columns leaves x at 5, not 4, until the next character or
        // control settles it.
        EXPECT_EQ(screen.grid().buffer().x, c.x) << c.name;
        EXPECT_EQ(screen.grid().buffer().y, c.y) << c.name;
        // A case passes only if it also leaves the right screen active. The legacy 47 case ends
        // with 47l, so it expects false even though 47 was entered twice.
        EXPECT_EQ(screen.alt_screen_active(), c.alt) << c.name;
    }
}

} // namespace
} // namespace qv
