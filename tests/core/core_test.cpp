/*
 * Small checks of core helpers: the text form and uniqueness of new_uuid_v4, UTF-8 validation and
 * lossy repair, home_dir's choice between HOME and USERPROFILE, and the file and wire JSON forms.
 * They also check parse_json's handling of a byte order mark and of bad or trailing input.
 */
#include <core/home.hpp>
#include <core/json.hpp>
#include <core/utf8.hpp>
#include <core/uuid.hpp>
#include <support/scoped_env.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace qv {
namespace {

TEST(Uuid, IsVersion4TextAndUnique) {
    // The version nibble is fixed at 4 and the variant nibble is one of 8, 9, a or b, in
    // lower-case hex only.
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto u = new_uuid_v4();
        ASSERT_TRUE(std::regex_match(u, form)) << u;
        seen.insert(u);
    }
    // 1000 draws with no repeat; a set smaller than 1000 would mean a collision.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Utf8, ValidationAndReplacementTable) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    const std::string R = "\xEF\xBF\xBD";
    // Each byte of a sequence that can never be valid becomes its own R: two for the overlong
    // pair, three for the surrogate and four above the top. A sequence cut off by the end of the
    // text becomes a single R.
    const Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"\xC3\xA4", true, "\xC3\xA4"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", false, R + R},                 // overlong
        {"\xED\xA0\x80", false, R + R + R},         // surrogate
        {"\xF4\x90\x80\x80", false, R + R + R + R}, // above U+10FFFF
        {"a\xE2\x82", false, "a" + R},              // truncated sequence is one replacement
        {"\xFF"
         "b",
         false, R + "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(to_valid_utf8(c.in), c.lossy) << c.in;
    }
    // The valid prefix stops before the cut-off sequence, so "ab" plus two stray bytes gives 2.
    EXPECT_EQ(valid_utf8_prefix("ab\xE2\x82"), 2u);
}

TEST(Home, HomeWinsEvenWhenEmpty) {
    {
        // A HOME that is set but empty is an error; there is no fall back to USERPROFILE.
        test::ScopedEnv h("HOME", ""), u("USERPROFILE", "/u");
        auto r = home_dir();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "no home directory");
    }
    {
        test::ScopedEnv h("HOME", std::nullopt), u("USERPROFILE", "/u");
        EXPECT_EQ(home_dir().value(), "/u");
    }
    {
        test::ScopedEnv h("HOME", std::nullopt), u("USERPROFILE", std::nullopt);
        EXPECT_FALSE(home_dir().ok());
    }
}

TEST(Json, FileFormIsSortedIndentedWithoutFinalNewline) {
    json v = json::object();
    v["b"] = 1;
    v["a"] = json::array();
    v["c"] = json::object();
    EXPECT_EQ(to_file_form(v), "{\n  \"a\": [],\n  \"b\": 1,\n  \"c\": {}\n}");
    EXPECT_EQ(to_wire(v), "{\"a\":[],\"b\":1,\"c\":{}}");
    EXPECT_EQ(to_wire(json("\x01\t\xC3\xA4\xFF")), "\"\\u0001\\t\xC3\xA4\xEF\xBF\xBD\"");
}

TEST(Json, ParseSkipsByteOrderMarkAndNeverThrows) {
    EXPECT_EQ(parse_json("\xEF\xBB\xBF{\"a\":1}")["a"], 1);
    EXPECT_TRUE(parse_json("{").is_discarded());
    EXPECT_TRUE(parse_json("").is_discarded());
    // Text after a complete value makes the whole parse discarded.
    EXPECT_TRUE(parse_json("{} x").is_discarded());
}

} // namespace
} // namespace qv
