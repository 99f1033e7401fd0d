#include <core/unicode.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n\v\fx\x1c", "x\x1c"},               // U+001C is no White_Space
        {"\xE2\x80\x83\xC2\xA0x\xE3\x80\x80", "x"}, // em space, no-break space, ideographic
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},         // zero-width space is not white space
        {"\xFF x \xFF", "\xFF x \xFF"},             // ill-formed bytes stop the trim
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(trim_unicode_whitespace(in), out) << in;
}

TEST(Unicode, LowerCountAndCut) {
    EXPECT_EQ(to_lower_full("ABC \xC3\x84 \xC4\xB0"), "abc \xC3\xA4 i\xCC\x87"); // İ -> i + dot
    EXPECT_EQ(count_scalars("a\xC3\xA4\xF0\x9F\x98\x80\xFF"), 4u);
    EXPECT_EQ(first_scalars("a\xC3\xA4"
                            "b",
                            2),
              "a\xC3\xA4");
    EXPECT_EQ(first_scalars("ab", 5), "ab");
}

} // namespace
} // namespace qv
