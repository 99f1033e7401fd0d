// Control sequences with more arguments than libvterm holds: once they crashed the program.
#include <terminal/csi_guard.hpp>
#include <terminal/screen.hpp>
#include <terminal/screen_text.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

std::string seps(int n) {
    return std::string(static_cast<std::size_t>(n), ';');
}

TEST(CsiArgGuard, DropsParametersFromTheSixteenthSeparatorOn) {
    struct Case {
        const char* label;
        std::vector<std::string> pieces;
        std::string out;
    };
    const Case cases[] = {
        {"plain text", {"a;b;c"}, "a;b;c"},
        {"fifteen separators pass", {"\x1b[" + seps(15) + "1m"}, "\x1b[" + seps(15) + "1m"},
        {"sixteen and more are cut", {"\x1b[1" + seps(20) + "2;3M"}, "\x1b[1" + seps(15) + "M"},
        {"colons count too",
         {"\x1b[" + std::string(17, ':') + "m"},
         "\x1b[" + seps(0) + std::string(15, ':') + "m"},
        {"split across pieces",
         {"\x1b", "[" + seps(10), seps(10) + "9", "H x"},
         "\x1b[" + seps(15) + "H x"},
        {"the next sequence counts afresh",
         {"\x1b[" + seps(16) + "m\x1b[" + seps(3) + "m"},
         "\x1b[" + seps(15) + "m\x1b[" + seps(3) + "m"},
        {"CAN ends the sequence",
         {"\x1b[" + seps(3) + "\x18" + seps(20)},
         "\x1b[" + seps(3) + "\x18" + seps(20)},
        {"controls and high bytes inside the escape",
         {"\x1b\xfc\x07[" + seps(16) + "m"},
         "\x1b\xfc\x07[" + seps(15) + "m"},
        {"intermediates before the bracket",
         {"\x1b//[" + seps(17) + "m"},
         "\x1b//[" + seps(15) + "m"},
        {"REP with nothing printed is cancelled", {"\x1b[b\x1b[3b"}, "\x1b[\x18\x1b[3\x18"},
        {"REP after an ASCII character stays", {"a\x1b[3b"}, "a\x1b[3b"},
        {"REP after a character that is not ASCII is cancelled",
         {"a\xcc\x81", "\x1b[2b"},
         "a\xcc\x81\x1b[2\x18"},
        {"escape intermediates do not carry into the sequence", {"\x1b%[\rb"}, "\x1b%[\r\x18"},
        {"private REP-like sequences stay", {"\x1b[?2b\x1b[2 b"}, "\x1b[?2b\x1b[2 b"},
        {"other escapes are no sequence", {"\x1b(0" + seps(20)}, "\x1b(0" + seps(20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CsiArgGuard guard;
        std::string scratch, out;
        for (const auto& p : c.pieces)
            out += guard.filter(p, scratch);
        EXPECT_EQ(out, c.out);
    }
}

// libvterm looped forever on REP with nothing to repeat, under the terminal table's lock.
TEST(CsiArgGuard, TheScreenSurvivesRepeatWithNothingToRepeat) {
    const std::pair<std::string, std::string> cases[] = {
        // A mark after a control takes a cell of its own, as on the page; REP repeats no mark.
        {"", "abbb"},
        {"\r\n\xcc\x81", "\n\xcc\x81"
                         "abbb"},
        // A broken sequence shows as U+FFFD, which REP repeats.
        {"\xc3", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
                 "abbb"}};
    for (const auto& [start, text] : cases) {
        Screen screen(3, 10);
        screen.feed(start + "\x1b[5b");
        screen.feed("ab\x1b[2b");
        EXPECT_EQ(screen_text(screen), text);
    }
}

TEST(CsiArgGuard, TheScreenSurvivesASequenceWithTooManyArguments) {
    for (int n : {15, 16, 17, 40, 5000}) {
        SCOPED_TRACE(n);
        auto screen = std::make_unique<Screen>(3, 10);
        screen->feed("ab\x1b[" + seps(n) + "2M\x1b[1;1Hx");
        screen->feed("\x1b[" + seps(n / 2));
        screen->feed(seps(n - n / 2) + "m\r\ny");
        EXPECT_EQ(screen_text(*screen), "x\ny"); // the first row deleted, then x and y
        screen.reset();                          // where libvterm crashed
    }
}

} // namespace
} // namespace qv
