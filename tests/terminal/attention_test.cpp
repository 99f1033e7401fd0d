/*
 * Pins classify_attention, only_spinner_changed and the attention constants with table-driven
 * cases, each failure labelled by its case name. Every classify_attention call passes the previous
 * and current text, a quiet duration, QUIET_THRESHOLD, a bell flag, extra phrases and an OSC
 * marker, in that order.
 */
#include <terminal/attention.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using S = TerminalStatus;
using M = OscMarker;

TEST(ClassifyAttention, Table) {
    struct Case {
        const char* name;
        std::string prev, cur;
        std::chrono::nanoseconds quiet;
        bool bell;
        M marker;
        S want;
    };
    // Two texts that differ only in their last three-byte character.
    const std::string braille1 = "Working \xE2\xA0\x8B", braille2 = "Working \xE2\xA0\x99";
    // Fields: name, previous text, current text, quiet time, bell, marker, expected status. The
    // cases expect a 2 s threshold, where 2 s counts as quiet and 2 s minus 1 ns does not. Marker
    // C wins over a bell and a y/n phrase; marker D is Idle only after the quiet time and without
    // a spinner-only change. A glyph on the eighth line from the end still gives Awaiting, one on
    // the ninth does not.
    const Case cases[] = {
        {"marker C always working", "a", "Continue? (y/n)", 10s, true, M::C, S::Working},
        {"marker D after quiet: idle despite y/n", "x", "Overwrite (y/n)", 2s, false, M::D,
         S::Idle},
        {"marker D too soon", "x", "Overwrite (y/n)", 1500ms, false, M::D, S::Working},
        {"marker D with spinner change", braille1, braille2, 3s, false, M::D, S::Working},
        {"exactly the threshold is quiet", "a", "done", 2s, false, M::None, S::Idle},
        {"just under the threshold", "a", "done", 2s - 1ns, false, M::None, S::Working},
        {"bell with spinner change", braille1, braille2, 3s, true, M::None, S::Working},
        {"bell with real change", "a", "b", 2s, true, M::None, S::Awaiting},
        {"shell prompt wins over phrase", "", "Do you want\nuser@h:~$ ", 3s, false, M::None,
         S::Idle},
        {"hash prompt", "", "root#", 3s, false, M::None, S::Idle},
        {"percent prompt", "", "zsh%", 3s, false, M::None, S::Idle},
        {"proceed y/n", "", "Proceed? [Y/n]", 3s, false, M::None, S::Awaiting},
        {"question then blank lines", "", "Name?\n\n\n", 3s, false, M::None, S::Awaiting},
        {"question with CRLF", "", "ok?\r\n", 3s, false, M::None, S::Awaiting},
        {"prompt glyph line", "", "out\n  \xE2\x9D\xAF\nfoot", 3s, false, M::None, S::Awaiting},
        {"glyph 8th from end", "", "\xE2\x9D\xAF\n1\n2\n3\n4\n5\n6\n7", 3s, false, M::None,
         S::Awaiting},
        {"glyph 9th from end", "", "\xE2\x9D\xAF\n1\n2\n3\n4\n5\n6\n7\n8", 3s, false, M::None,
         S::Idle},
        {"only white space", "", " \n\t\xE3\x80\x80", 3s, false, M::None, S::Idle},
        {"full lower-casing", "", "PRESS ENTER to go", 3s, false, M::None, S::Awaiting},
        {"esc to interrupt", "", "thinking (esc to interrupt) x", 3s, false, M::None, S::Awaiting},
        {"plain output", "", "compiled 3 files", 3s, false, M::None, S::Idle},
    };
    // EXPECT_EQ lets every case run after a failure; the streamed name tells which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(classify_attention(c.prev, c.cur, c.quiet, QUIET_THRESHOLD, c.bell, {}, c.marker),
                  c.want)
            << c.name;
}

// Extra phrases are matched case-insensitively: "Hello" finds "HELLO", and a text without it is
// Idle.
TEST(ClassifyAttention, ExtraPhrasesAreLowerCased) {
    EXPECT_EQ(
        classify_attention("", "Type HELLO now", 3s, QUIET_THRESHOLD, false, {"Hello"}, M::None),
        S::Awaiting);
    EXPECT_EQ(classify_attention("", "Type hi now", 3s, QUIET_THRESHOLD, false, {"Hello"}, M::None),
              S::Idle);
}

// True only when the texts differ and the change is a spinner-like character or a trailing dot; a
// changed digit, a removed space or an added word is false.
TEST(OnlySpinnerChanged, Table) {
    struct Case {
        std::string a, b;
        bool want;
    };
    const Case cases[] = {
        {"Working \xE2\xA0\x8B", "Working \xE2\xA0\x99", true},
        {"Loading.", "Loading..", true},
        {"elapsed 12s", "elapsed 13s", false},
        {"a b", "ab", false},
        {"same", "same", false},
        {"x \xE2\x9C\xBB", "x \xE2\x9C\xB6", true},
        {"x", "x \xE2\x97\x8F", true},
        {"x", "x y", false},
        {"spin |", "spin /", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(only_spinner_changed(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// Pins the phrase count, three of its positions and every status name, so any change to them fails
// here.
TEST(AttentionConstants, PhrasesPinned) {
    ASSERT_EQ(AWAITING_PHRASES.size(), 18u);
    EXPECT_EQ(AWAITING_PHRASES.front(), "(y/n)");
    EXPECT_EQ(AWAITING_PHRASES[8], "proceed?");
    EXPECT_EQ(AWAITING_PHRASES.back(), "esc to");
    EXPECT_EQ(std::string(status_text(S::Working)), "working");
    EXPECT_EQ(std::string(status_text(S::Awaiting)), "awaiting");
    EXPECT_EQ(std::string(status_text(S::Idle)), "idle");
    EXPECT_EQ(std::string(status_text(S::Done)), "done");
}

} // namespace
} // namespace qv
