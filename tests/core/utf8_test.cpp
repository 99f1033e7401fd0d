#include <core/unicode.hpp>
#include <core/utf8.hpp>

#include <gtest/gtest.h>

#include <random>

namespace qv {
namespace {

TEST(Utf8, NextScalarTable) {
    struct Case {
        std::string in;
        char32_t c;
        std::size_t next;
    };
    const Case cases[] = {
        {"a", U'a', 1},
        {"\xC3\xA4x", 0xE4, 2},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xC0\xAF", 0xFFFD, 1},         // overlong
        {"\xED\xA0\x80", 0xFFFD, 1},     // surrogate
        {"\xE2\x82", 0xFFFD, 2},         // cut short: one replacement for the whole
        {"\xF4\x90\x80\x80", 0xFFFD, 1}, // above U+10FFFF
        {"\x80", 0xFFFD, 1},
    };
    for (const auto& c : cases) {
        std::size_t i = 0;
        EXPECT_EQ(static_cast<unsigned>(next_scalar(c.in, i)), static_cast<unsigned>(c.c)) << c.in;
        EXPECT_EQ(i, c.next) << c.in;
    }
}

// What a stream decoder keeps back for the next chunk: only what can still become a character.
TEST(Utf8, IncompleteTailTable) {
    struct Case {
        std::string in;
        std::size_t tail;
    };
    const Case cases[] = {
        {"", 0},
        {"a", 0},
        {"a\xE2", 1},
        {"\xE2\x82", 2},
        {"\xF0\x9F\x98", 3},
        {"\xF0\x9F\x98\x80", 0},
        {"\xE2\x82\xAC\xE2", 1},
        {"\xF0\x9F\xE2", 1},
        {"\xED\xA0", 0}, // a surrogate never becomes one
        {"\xE0\x80", 0}, // nor an overlong
        {"\xF4\x90", 0},
        {"\xC0", 0},
        {"\xFF", 0},
        {"\x80", 0},
        {"\xBF\xBF\xBF", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(incomplete_utf8_tail(c.in), c.tail) << c.in;
    EXPECT_EQ(utf8_sequence_length('a'), 1u);
    EXPECT_EQ(utf8_sequence_length(0xC1), 0u);
    EXPECT_EQ(utf8_sequence_length(0xC2), 2u);
    EXPECT_EQ(utf8_sequence_length(0xEF), 3u);
    EXPECT_EQ(utf8_sequence_length(0xF4), 4u);
    EXPECT_EQ(utf8_sequence_length(0xF5), 0u);
    EXPECT_EQ(utf8_sequence_length(0x80), 0u);
}

// The decoder's pieces agree with one another on random bytes: the replaced text is valid,
// valid text stays as it is, and the valid prefix ends where the first replacement starts.
TEST(Utf8, PiecesAgreeOnRandomBytes) {
    std::mt19937 rng(99);
    const std::string alphabet[] = {"a",    "\xC3", "\xA4", "\xE2", "\x82", "\xAC", "\xF0",
                                    "\x9F", "\x98", "\x80", "\xED", "\xA0", "\xC0", "\xFF"};
    for (int round = 0; round < 2000; ++round) {
        std::string s;
        for (int k = std::uniform_int_distribution<int>(0, 12)(rng); k > 0; --k)
            s += alphabet[std::uniform_int_distribution<std::size_t>(0, 13)(rng)];
        const std::string fixed = to_valid_utf8(s);
        ASSERT_TRUE(is_valid_utf8(fixed)) << s;
        const std::size_t prefix = valid_utf8_prefix(s);
        ASSERT_EQ(fixed.compare(0, prefix, s, 0, prefix), 0) << s;
        ASSERT_EQ(is_valid_utf8(s), fixed == s) << s;
        std::size_t scalars = 0;
        for (std::size_t i = 0; i < s.size(); ++scalars)
            next_scalar(s, i);
        ASSERT_EQ(scalars, count_scalars(s)) << s;
    }
}

TEST(Unicode, WhiteSpaceIsTheUnicodeProperty) {
    for (char32_t c : {0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                       0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : {0x00, 0x08, 0x0E, 0x1C, 0x41, 0x200B, 0xFEFF, 0x180E, 0xFFFD})
        EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(trim_trailing_unicode_whitespace(" a \t\xE3\x80\x80\n"), " a");
    EXPECT_EQ(trim_trailing_unicode_whitespace("a\xC0\xA0"), "a\xC0\xA0"); // an overlong space
    EXPECT_EQ(trim_trailing_unicode_whitespace("  "), "");
}

} // namespace
} // namespace qv
