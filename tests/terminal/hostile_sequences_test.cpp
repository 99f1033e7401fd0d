// Sequences that once hung or crashed the screen model: REP with nothing to repeat, and more
// arguments than a parser holds.
#include <terminal/screen.hpp>
#include <terminal/screen_text.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

std::string seps(int n) {
    return std::string(static_cast<std::size_t>(n), ';');
}

// REP with nothing to repeat once looped forever, under the terminal table's lock.
TEST(HostileSequences, RepeatWithNothingToRepeat) {
    const std::pair<std::string, std::string> cases[] = {
        // A mark after a control takes no cell and leaves nothing to repeat.
        {"", "abbb"},
        {"\r\n\xcc\x81", "\nabbb"},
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

// Arguments past the parser's maximum once wrote past its store.
TEST(HostileSequences, ASequenceWithTooManyArguments) {
    for (int n : {15, 16, 17, 40, 5000}) {
        SCOPED_TRACE(n);
        auto screen = std::make_unique<Screen>(3, 10);
        screen->feed("ab\x1b[" + seps(n) + "2M\x1b[1;1Hx");
        screen->feed("\x1b[" + seps(n / 2));
        screen->feed(seps(n - n / 2) + "m\r\ny");
        EXPECT_EQ(screen_text(*screen), "x\ny"); // the first row deleted, then x and y
        screen.reset();                          // where a parser that wrote past its store crashed
    }
}

} // namespace
} // namespace qv
