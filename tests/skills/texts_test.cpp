/*
 * Pins each embedded text by byte count, newline count, SHA-256 digest and the absence of CR and
 * tab, so any edit to a text must update this table. It also checks that the marker constants
 * agree with the texts they head and close.
 */
#include <skills/texts.hpp>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace qv {
namespace {

// Uses OpenSSL's one-shot SHA256. buf holds two hex digits plus the terminating NUL that snprintf
// writes.
std::string sha256_hex(std::string_view s) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
    std::string hex;
    char buf[3];
    for (unsigned char c : digest) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
    }
    return hex;
}

TEST(SkillTexts, ArePinnedByteForByte) {
    struct Case {
        std::string_view text;
        std::size_t bytes;
        long lines;
        const char* sha256;
    } cases[] = {
        {kQuorvaneSkillText, 3567, 65,
         "845fc93b0c4d2e194109904581ee1777562309742adb0f42f5156754196c9660"},
        {kQuorvaneManagerSkillText, 2853, 54,
         "a399d4634c2e99af3a68b9035ae54d36327abdf713d8afa84d0add0f3225c6b4"},
        {kPointerBlock, 450, 2, "3f4f4baf299f28e4ad5b8167a0a82fe46001896ccf578b82ae5b18738dfabbf6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text.size(), c.bytes);
        EXPECT_EQ(std::count(c.text.begin(), c.text.end(), '\n'), c.lines);
        EXPECT_EQ(sha256_hex(c.text), c.sha256);
        // find_first_of matches either character, so a single CR or tab anywhere fails the case.
        EXPECT_EQ(c.text.find_first_of("\r\t"), std::string_view::npos);
    }
}

// Each skill opens with its marker line followed by front matter carrying its own name, and ends
// with a code fence plus newline. The pointer block has no trailing newline after its end marker.
TEST(SkillTexts, MarkersAgreeWithTheTexts) {
    for (const auto& skill : skills()) {
        EXPECT_TRUE(skill.text.starts_with(std::string(kSkillMarkerLine) +
                                           "\n---\nname: " + std::string(skill.name) + "\n"));
        EXPECT_TRUE(skill.text.ends_with("```\n"));
    }
    EXPECT_EQ(kSkillMarkerLine, "<!-- " + std::string(kSkillVersion) + " -->");
    // 26, 19 and 21 are the lengths of "<!-- quorvane:start v8 -->", "<!-- quorvane:start" and
    // "<!-- quorvane:end -->".
    EXPECT_EQ(kPointerStartLine.size(), 26u);
    EXPECT_EQ(kPointerStartPrefix.size(), 19u);
    EXPECT_EQ(kPointerEndMarker.size(), 21u);
    EXPECT_TRUE(kPointerBlock.starts_with(std::string(kPointerStartLine) + "\n"));
    EXPECT_TRUE(kPointerBlock.ends_with("\n" + std::string(kPointerEndMarker)));
    ASSERT_EQ(skills().size(), 2u);
    EXPECT_EQ(skills()[0].name, "quorvane");
    EXPECT_EQ(skills()[1].name, "quorvane-manager");
}

} // namespace
} // namespace qv
