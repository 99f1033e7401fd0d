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
