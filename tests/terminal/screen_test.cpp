#include <terminal/screen.hpp>
#include <terminal/screen_text.hpp>
#include <terminal/unicode_text.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

std::string text_of(std::string_view bytes, int rows = 5, int cols = 10) {
    Screen s(rows, cols);
    s.feed(bytes);
    return screen_text(s);
}

std::string marked_of(std::string_view bytes, int rows = 5, int cols = 10) {
    Screen s(rows, cols);
    s.feed(bytes);
    return marked_screen_text(s);
}

TEST(ScreenText, Table) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"only spaces", "   \r\n  ", ""},
        {"two lines", "ab\r\ncd", "ab\ncd"},
        {"gap inside a row", "a\x1b[5Gb", "a   b"},
        {"empty rows between", "a\r\n\r\n\r\nb", "a\n\n\nb"},
        // A line longer than the width wraps: no line feed between its rows.
        {"autowrap", "0123456789abc\r\nx", "0123456789abc\nx"},
        {"exactly full row then CRLF", "0123456789\r\nx", "0123456789\nx"},
        {"wide char once",
         "\xE4\xB8\x96"
         "a",
         "\xE4\xB8\x96"
         "a"},
        {"combining mark", "e\xCC\x81", "e\xCC\x81"},
        // Emoji and CJK are two columns, as the system's width table and the page's emulator
        // count them: text at column 5 after two of them follows them with no gap.
        {"grinning face", "\U0001F600\U0001F600\x1b[5Gx|", "\U0001F600\U0001F600x|"},
        {"check mark button", "\u2705\u2705\x1b[5Gx|", "\u2705\u2705x|"},
        {"rocket", "\U0001F680\U0001F680\x1b[5Gx|", "\U0001F680\U0001F680x|"},
        {"CJK", "\u65E5\u672C\x1b[5Gx|", "\u65E5\u672Cx|"},
        {"at the last column", "wrap:\x1b[10G\U0001F600Z", "wrap:\U0001F600Z"},
        // Where libvterm's own table is older than the page's, the page's count holds, on the
        // grid's own path and on libvterm's (insert mode, the last column).
        {"newer emoji", "\U0001F9E0\U0001F9E0\x1b[5Gx|", "\U0001F9E0\U0001F9E0x|"},
        {"newer emoji, in insert mode", "\x1b[4h\U0001F9E0\U0001F9E0\x1b[5Gx|",
         "\U0001F9E0\U0001F9E0x|"},
        {"newer emoji at the last column", "wrap:\x1b[10G\U0001F9E0Z", "wrap:\U0001F9E0Z"},
        {"newer marks join their base", "a\u0487b\u0487c\u0487d\u0487\x1b[5Gx|",
         "a\u0487b\u0487c\u0487d\u0487x|"},
        {"newer marks, in insert mode", "\x1b[4ha\u0487b\u0487\x1b[3Gx|", "a\u0487b\u0487x|"},
        {"newer mark at the last column", "\x1b[10Ga\u0487\r\nx", "         a\u0487\nx"},
        {"newer mark on a wide character", "\u65E5\u0487\x1b[3Gx|", "\u65E5\u0487x|"},
        {"narrower in the page", "\u3040\u3040\x1b[3Gx|", "\u3040\u3040x|"},
        {"wider in the page", "\u302E\x1b[3Gx|", "\u302Ex|"},
        {"at the last column, in insert mode", "\x1b[4hwrap:\x1b[10G\u2705Z", "wrap:\u2705Z"},
        // Unicode 15 and whole clusters, as the shell and the agents count: two columns each.
        {"melting face", "\U0001FAE0\U0001FAE0\x1b[5Gx|", "\U0001FAE0\U0001FAE0x|"},
        {"green circle", "\U0001F7E2\U0001F7E2\x1b[5Gx|", "\U0001F7E2\U0001F7E2x|"},
        {"warning by U+FE0F", "\u26A0\uFE0F\u26A0\uFE0F\x1b[5Gx|", "\u26A0\uFE0F\u26A0\uFE0Fx|"},
        {"heart by U+FE0F", "\u2764\uFE0F\u2764\uFE0F\x1b[5Gx|", "\u2764\uFE0F\u2764\uFE0Fx|"},
        {"skin tone", "\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\x1b[5Gx|",
         "\U0001F44D\U0001F3FD\U0001F44D\U0001F3FDx|"},
        {"family by ZWJ", "\U0001F468\u200D\U0001F469\u200D\U0001F467\x1b[3Gx|",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467x|"},
        {"flag", "\U0001F1E9\U0001F1EA\U0001F1E9\U0001F1EA\x1b[5Gx|",
         "\U0001F1E9\U0001F1EA\U0001F1E9\U0001F1EAx|"},
        {"keycap",
         "1\uFE0F\u20E3"
         "1\uFE0F\u20E3\x1b[5Gx|",
         "1\uFE0F\u20E3"
         "1\uFE0F\u20E3x|"},
        {"magic wand", "\U0001FA84\U0001FA84\x1b[5Gx|", "\U0001FA84\U0001FA84x|"},
        {"heart as text by U+FE0E", "\u2764\uFE0E\u2764\uFE0E\x1b[3Gx|",
         "\u2764\uFE0E\u2764\uFE0Ex|"},
        // Where the page gives a cell of its own or clears one, so does the screen model.
        {"a mark after an escape sequence takes no cell", "e\x1b[31m\u0301\x1b[4Gx|", "e  x|"},
        {"U+FE0F widening the last column wraps the cluster", "\x1b[10G\u26A0\uFE0Fz",
         "\u26A0\uFE0Fz"},
        {"an erase over the right half of a wide character", "\u65E5\u672C\u8A9E\x1b[4G\x1b[K",
         "\u65E5"},
        {"trailing white space trimmed", "a\xC2\xA0\r\n", "a"},
        {"overwrite by CR", "abc\rX", "Xbc"},
        {"erase line",
         "abc\r\x1b[K"
         "d",
         "d"},
        {"clear screen",
         "abc\x1b[2J\x1b[H"
         "z",
         "z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_of(c.in), c.out) << c.name;
}

// A wide character that no longer fits at the end of a row goes whole to the next, which the
// row above runs on into: its two cells, then what follows.
// libvterm is given placeholders for the characters the grid places: every code point in real
// text, unassigned ones included, comes back as itself.
TEST(ScreenText, EveryCharacterComesBackAsItself) {
    std::string in = "\U0001F9E0\u0487\u3040";
    std::string want = in;
    for (char32_t cp : {U'\U0003F000', U'\U000E1000'}) {
        for (char32_t k = 0; k < 600; ++k) {
            std::string one;
            append_utf8(one, cp + k);
            in += one;
            want += one;
        }
    }
    Screen s(40, 80);
    s.feed("\x1b[4h"); // through libvterm, not the grid's own path
    s.feed(in);
    std::string text = screen_text(s);
    std::erase(text, '\n');
    EXPECT_EQ(text, want);
}

TEST(ScreenText, WideCharacterAtTheLastColumnWraps) {
    Screen s(5, 10);
    s.feed("wrap:\x1b[10G\U0001F600Z");
    EXPECT_TRUE(s.row(0).wrapped);
    EXPECT_FALSE(s.row(1).cells[0].wide_continuation);
    EXPECT_TRUE(s.row(1).cells[1].wide_continuation);
    EXPECT_EQ(s.row(1).cells[2].chars[0], U'Z');
}

TEST(ScreenText, WrapSurvivesScrolling) {
    // Wrapping on the last row scrolls: the wrapped row moves up and keeps its flag.
    Screen s(3, 5);
    s.feed("r1\r\nr2\r\nabcdefgh\r\nend");
    EXPECT_EQ(screen_text(s), "abcdefgh\nend");
}

TEST(ScreenText, ExplicitLineFeedAtFullRowIsNotAWrap) {
    // Full row, then a bare line feed at the bottom and more text: libvterm keeps its pending
    // wrap, but the rows were split by a line feed, not by autowrap.
    Screen s(2, 4);
    s.feed("abcd\r\nwxyz\nq");
    std::string t = screen_text(s);
    EXPECT_EQ(t.find("wxyzq"), std::string::npos) << t;
}

TEST(ScreenText, ScrollsManyLines) {
    Screen s(3, 20);
    for (int i = 0; i < 100; ++i)
        s.feed("line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(screen_text(s), "line 98\nline 99");
}

TEST(ScreenText, ScrollRegionAndReverseIndex) {
    Screen s(4, 10);
    s.feed("top\r\n\x1b[2;4r\x1b[2;1Ha\r\nb\r\nc\r\nd");
    EXPECT_EQ(screen_text(s), "top\nb\nc\nd");
    s.feed("\x1b[2;1H\x1bM");
    EXPECT_EQ(screen_text(s), "top\n\nb\nc");
}

TEST(ScreenText, InsertAndDeleteCharacters) {
    Screen s(2, 10);
    s.feed("abcdef\x1b[1;3H\x1b[2@");
    EXPECT_EQ(screen_text(s), "ab  cdef");
    s.feed("\x1b[1;1H\x1b[3P");
    EXPECT_EQ(screen_text(s), " cdef");
}

TEST(ScreenText, AlternateScreen) {
    Screen s(3, 10);
    s.feed("main");
    s.feed("\x1b[?1049h\x1b[Hfull");
    EXPECT_TRUE(s.alt_screen_active());
    EXPECT_EQ(screen_text(s), "full");
    EXPECT_EQ(marked_screen_text(s), "full");
    s.feed("\x1b[?1049l");
    EXPECT_FALSE(s.alt_screen_active());
    EXPECT_EQ(screen_text(s), "main");
}

TEST(ScreenText, LegacyAlternateScreenMode47) {
    Screen s(3, 10);
    s.feed("main");
    s.feed("\x1b[?47h\x1b[Hfull");
    EXPECT_TRUE(s.alt_screen_active());
    EXPECT_EQ(screen_text(s), "full");
    s.feed("\x1b[?1;47l");
    EXPECT_FALSE(s.alt_screen_active());
    EXPECT_EQ(screen_text(s), "main");
}

// Every way of cutting `bytes` into two feeds, and byte by byte.
template <class Check> void for_each_split(std::string_view bytes, Check check) {
    for (std::size_t at = 0; at <= bytes.size(); ++at) {
        Screen s(3, 40);
        s.feed(bytes.substr(0, at));
        s.feed(bytes.substr(at));
        check(s, "split at " + std::to_string(at));
    }
    Screen s(3, 40);
    for (char c : bytes)
        s.feed(std::string_view(&c, 1));
    check(s, "byte by byte");
}

TEST(Screen, BellsOutsideSequencesOnly) {
    struct Case {
        const char* name;
        std::string in;
        std::uint64_t bells;
    };
    const Case cases[] = {
        {"bare bells",
         "a\x07"
         "b\x07",
         2},
        {"shell-integration prompt", "\x1b]133;D;0\x07\x1b]133;A\x07$ \x1b]133;B\x07", 0},
        {"window title by BEL", "\x1b]0;build \xE2\x9C\x93\x07ok", 0},
        {"title by ST, then a bell", "\x1b]2;t\x1b\\\x07", 1},
        {"device control string", "\x1bPq#0\x07x", 0},
        {"application program command", "\x1b_Ga=q\x07x", 0},
        {"bell inside a control sequence rings", "\x1b[3\x07m", 1},
    };
    for (const Case& c : cases)
        for_each_split(c.in, [&](Screen& s, const std::string& how) {
            EXPECT_EQ(s.take_bells(), c.bells) << c.name << ", " << how;
            EXPECT_EQ(s.take_bells(), 0u) << c.name;
        });
}

TEST(Screen, ApplicationStringsLeaveNoText) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"graphics query", "a\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\b", "ab"},
        {"privacy message", "a\x1b^secret\x1b\\b", "ab"},
        {"start of string", "a\x1bXsos text\x1b\\b", "ab"},
        // BEL ends a window title but not these: what follows is still the string's.
        {"not ended by BEL",
         "a\x1b_payload\x07"
         "b\x1b\\c",
         "ac"},
        {"cancelled",
         "a\x1b_payload\x18"
         "b",
         "ab"},
        {"another sequence ends it", "a\x1b_payload\x1b[31mb", "ab"},
        {"back to back", "\x1b_one\x1b\\\x1b_two\x1b\\ok", "ok"},
        {"a string right after one", "\x1b_one\x1b_two\x1b\\ok", "ok"},
        {"lone ESC before text", "a\x1b\x1b[1mb", "ab"},
    };
    for (const Case& c : cases)
        for_each_split(c.in, [&](Screen& s, const std::string& how) {
            EXPECT_EQ(screen_text(s), c.out) << c.name << ", " << how;
        });
}

TEST(Screen, SizesAreClampedAndResizeKeepsText) {
    Screen tiny(0, 0);
    EXPECT_EQ(tiny.rows(), 1);
    EXPECT_EQ(tiny.cols(), 1);
    tiny.feed("hello\r\nworld");
    tiny.resize(-5, 70000);
    EXPECT_EQ(tiny.rows(), 1);
    EXPECT_EQ(tiny.cols(), kMaxScreenCols);

    Screen s(3, 10);
    s.feed("a\r\nb\r\nc");
    s.resize(2, 4);
    EXPECT_EQ(screen_text(s), "b\nc");
    // The row that went above the top comes back down when the screen grows again.
    s.resize(5, 20);
    s.feed("\r\nd");
    EXPECT_EQ(screen_text(s), "a\nb\nc\nd");
}

TEST(Screen, ClearingTheScrollbackLeavesNoRowsForAResizeToBringBack) {
    // What the page keeps above the top goes with ED 3 and a full reset; growing the screen
    // afterwards must not bring cleared rows back down.
    const struct {
        const char* clear;
        const char* after;
    } cases[] = {{"\x1b[3J", "b\nc"},
                 {"\x1b"
                  "c",
                  ""},
                 {"", "a\nb\nc"}};
    for (const auto& c : cases) {
        Screen s(3, 10);
        s.feed("a\r\nb\r\nc");
        s.resize(2, 4);
        s.feed(c.clear);
        s.resize(5, 20);
        EXPECT_EQ(screen_text(s), c.after) << c.clear;
    }
}

TEST(Screen, QueryRepliesAreDiscarded) {
    Screen s(2, 10);
    // Device attributes and cursor position queries: nothing to show, nothing to crash.
    s.feed("\x1b[c\x1b[6n\x1bP$qm\x1b\\ok");
    EXPECT_EQ(screen_text(s), "ok");
}

TEST(MarkedScreenText, GreyTable) {
    struct Case {
        const char* name;
        std::string sgr;
        bool grey;
    };
    const Case cases[] = {
        {"palette 8", "\x1b[38;5;8m", true},
        {"bright black", "\x1b[90m", true},
        {"palette 236", "\x1b[38;5;236m", true},
        {"palette 243", "\x1b[38;5;243m", true},
        {"palette 235", "\x1b[38;5;235m", false},
        {"palette 244", "\x1b[38;5;244m", false},
        {"palette 7", "\x1b[37m", false},
        {"palette 15", "\x1b[97m", false},
        {"rgb 100,100,110", "\x1b[38;2;100;100;110m", true},
        {"rgb 100,100,130", "\x1b[38;2;100;100;130m", false},
        {"rgb 200,200,200", "\x1b[38;2;200;200;200m", false},
        {"rgb 20,20,20", "\x1b[38;2;20;20;20m", false},
        {"rgb 24,24,24", "\x1b[38;2;24;24;24m", true},
        {"rgb 160,136,150", "\x1b[38;2;160;136;150m", true},
    };
    for (const Case& c : cases) {
        std::string got = marked_of(c.sgr + "abc\x1b[39md");
        EXPECT_EQ(got, c.grey ? "\u27e6abc\u27e7d" : "abcd") << c.name;
    }
}

TEST(MarkedScreenText, RunTable) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string g = "\x1b[90m", d = "\x1b[39m";
    const Case cases[] = {
        {"nothing", "", ""},
        {"to the row's end", g + "0123456789", "\u27e60123456789\u27e7"},
        {"closed before spaces", g + "ab" + d + "   ", "\u27e6ab\u27e7"},
        {"grey space keeps the run", g + "a b", "\u27e6a b\u27e7"},
        {"empty cell splits the run", g + "a\x1b[Cb", "\u27e6a\u27e7 \u27e6b\u27e7"},
        {"run closes at row end", g + "ab\r\ncd", "\u27e6ab\u27e7\n\u27e6cd\u27e7"},
        {"empty rows kept between", "a\r\n\r\nb", "a\n\nb"},
        {"wide char once", g + "\xE4\xB8\x96", "\u27e6\xE4\xB8\x96\u27e7"},
        {"default never grey", "\x1b[1;2mdim", "dim"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(marked_of(c.in), c.out) << c.name;
}

TEST(MarkedScreenText, StableOnUnchangedScreen) {
    Screen s(5, 10);
    s.feed("\x1b[90mhello\x1b[0m world");
    EXPECT_EQ(marked_screen_text(s), marked_screen_text(s));
    EXPECT_EQ(screen_text(s), screen_text(s));
}

} // namespace
} // namespace qv
