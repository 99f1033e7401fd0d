#include <printers.hpp>

#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace qv::cli {
namespace {

// The tool's own white-space list (it links no ICU) against ICU's property, every scalar value.
TEST(ToolWhiteSpace, MatchesTheUnicodePropertyForEveryCharacter) {
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (U_IS_SURROGATE(c)) continue;
        uint8_t buf[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(buf, n, c);
        const std::string text(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
        ASSERT_EQ(has_non_white_space(text), !u_isUWhiteSpace(c)) << std::hex << c;
    }
    EXPECT_FALSE(has_non_white_space(" \t\xC2\xA0\xE3\x80\x80\n"));
    EXPECT_TRUE(has_non_white_space("\xE2\x80\x8B")); // zero-width space is no White_Space
}

} // namespace
} // namespace qv::cli
