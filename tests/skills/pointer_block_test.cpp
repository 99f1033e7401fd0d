/*
 * Tests find_pointer_block, which returns a half-open byte range around one marked block, and
 * first_line_trimmed. A block needs a start marker of any version (even the bare prefix) followed
 * later by an end marker. When several starts come before an end, the one nearest that end is
 * taken. When several complete blocks exist, the first is taken. End markers with no start before
 * them are skipped.
 */
#include <skills/pointer_block.hpp>
#include <skills/texts.hpp>

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// The current start marker, an older one and the end marker, built into the inputs below.
const std::string S = "<!-- quorvane:start v8 -->";
const std::string Old = "<!-- quorvane:start v3 -->";
const std::string E = "<!-- quorvane:end -->";

TEST(PointerBlock, FindTable) {
    struct Case {
        std::string text;
        std::optional<std::string> block; // the text of the range found
    } cases[] = {
        {"", std::nullopt},
        {"plain text\n", std::nullopt},
        {S + "\nbody\n", std::nullopt},                              // no end marker
        {"x\n" + E + "\n", std::nullopt},                            // end without start
        {"a\n" + S + "\nb\n" + E + "\nc", S + "\nb\n" + E},          // text around stays out
        {"a\n" + Old + "\nold\n" + E, Old + "\nold\n" + E},          // older version
        {Old + "\n1\n" + S + "\n2\n" + E, S + "\n2\n" + E},          // later start wins
        {S + "\nb\n" + E + "\n" + S + "\nc\n" + E, S + "\nb\n" + E}, // first block
        {E + "\nstray\n" + S + "\nb\n" + E, S + "\nb\n" + E},        // stray end skipped
        {E + E + "x" + S + E, S + E},                                // several strays
        {"<!-- quorvane:start" + E, "<!-- quorvane:start" + E},      // bare prefix
    };
    for (const auto& c : cases) {
        const auto r = find_pointer_block(c.text);
        ASSERT_EQ(r.has_value(), c.block.has_value()) << c.text;
        if (r) {
            // The range is [start, end), so its length is end - start.
            EXPECT_EQ(c.text.substr(r->start, r->end - r->start), *c.block) << c.text;
        }
    }
}

TEST(PointerBlock, FindsTheWholeCurrentBlock) {
    const std::string text = "intro\n\n" + std::string(kPointerBlock) + "\n";
    const auto r = find_pointer_block(text);
    ASSERT_TRUE(r);
    // 7 is the length of "intro\n\n". The range stops right after the end marker, so the trailing
    // newline stays out and the range spans exactly the 450 bytes of kPointerBlock.
    EXPECT_EQ(r->start, 7u);
    EXPECT_EQ(r->end, 7u + 450u);
}

// Only the first line is taken, trimmed of white space at both ends, including a lone "\r" and the
// multi-byte characters in the fifth case. A leading newline therefore gives an empty result.
TEST(PointerBlock, FirstLineTable) {
    struct Case {
        std::string text, line;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"  abc \r\nrest", "abc"},
        {"abc\r", "abc"},
        {"\xC2\xA0 abc\xE3\x80\x80\nx", "abc"}, // Unicode white space
        {"\nabc", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_line_trimmed(c.text), c.line) << c.text;
}

} // namespace
} // namespace qv
