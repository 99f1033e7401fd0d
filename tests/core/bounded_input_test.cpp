// Outside input that is hostile by shape: JSON nested beyond the bound, and files that are no
// regular files or never end.

#include <core/json.hpp>
#include <core/read_file.hpp>
#include <support/descriptors_used_up.hpp>
#include <support/file_contents.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace qv {
namespace {

// Builds depth opening brackets, then inner, then as many closers; for example, nested(2, "1") is
// "[[1]]".
std::string nested(std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// json_depth_within counts nesting by scanning characters, not by parsing. It skips text inside
// strings while honouring backslash escapes, treats a scalar as depth 0, counts an unclosed
// opener, and stops at a stray closer. That stop is why "]" followed by nine levels passes with
// max 1. In the escaped-backslash case the string closes after the escape, so the outer array plus
// [[[1]]] reach depth 4, over the bound of 3.
TEST(JsonDepth, ScanTable) {
    struct Case {
        const char* label;
        std::string text;
        std::size_t max;
        bool within;
    };
    const Case cases[] = {
        {"scalar", "1", 0, true},
        {"one level at bound 0", "[]", 0, false},
        {"at the bound", nested(3), 3, true},
        {"one beyond", nested(4), 3, false},
        {"objects count", R"({"a":{"b":{"c":1}}})", 3, true},
        {"objects beyond", R"({"a":{"b":{"c":{}}}})", 3, false},
        {"siblings do not add up", "[[1],[2],[3],{\"x\":4}]", 2, true},
        {"brackets in a text", "[\"[[[[{{{{\"]", 1, true},
        {"escaped quote stays in the text", R"(["\"[[[[", 1])", 1, true},
        {"escaped backslash ends the text", R"(["\\", [[[1]]]])", 3, false},
        {"unclosed opener still counts", std::string(5, '['), 4, false},
        {"a closer too many ends the scan", "]" + nested(9), 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(json_depth_within(c.text, c.max), c.within);
    }
}

TEST(JsonDepth, ParsersRefuseBeyondTheBoundWithAClearError) {
    // Exactly kMaxJsonDepth levels parse and one more is refused. parse_json reports the refusal
    // as a discarded value, not an exception.
    EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)).is_array());
    EXPECT_TRUE(parse_json(nested(kMaxJsonDepth + 1)).is_discarded());
    // The size that overflowed the stack at every start: refused without building anything.
    EXPECT_TRUE(parse_json(nested(70000)).is_discarded());
    // A leading byte order mark does not let deep input get past the depth check.
    EXPECT_TRUE(parse_json("\xEF\xBB\xBF" + nested(kMaxJsonDepth + 1)).is_discarded());

    auto deep = parse_json_bounded(nested(kMaxJsonDepth + 1));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "nesting deeper than 256 levels");
    // parse_json_bounded gives a fixed message for depth, but for malformed text it passes on the
    // parser's message, which contains "parse error".
    auto bad = parse_json_bounded("{");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();
    auto good = parse_json_bounded(R"({"a":[1,{"b":null}]})");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ((*good)["a"][1]["b"], nullptr);
}

// Each test gets its own temporary folder, and at() names a file inside it.
class ReadFileText : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path at(const char* name) const { return dir.path() / name; }
};

TEST_F(ReadFileText, OnlyRegularFilesWithinTheCap) {
    test::write_file(at("plain.md"), "hello\n");
    test::write_file(at("big.md"), std::string(1000, 'x'));
    test::write_file(at("latin1.md"), "caf\xE9");
    ASSERT_EQ(::mkfifo(at("fifo.md").c_str(), 0600), 0); // no writer: a blocking open hangs
    std::filesystem::create_symlink("/dev/zero", at("zero.md"));
    std::filesystem::create_symlink(at("fifo.md"), at("to-fifo.md"));
    std::filesystem::create_directory(at("folder.md"));
    // The link names itself, so resolving it fails with a loop error instead of a missing file.
    std::filesystem::create_symlink("loop.md", at("loop.md"));

    // Each failure here is the file's own: it stays however often it is read.
    struct Case {
        const char* name;
        FileText::Outcome outcome;
        std::string text_or_error;
    };
    using O = FileText::Outcome;
    const Case cases[] = {
        {"plain.md", O::Read, "hello\n"},
        {"missing.md", O::Missing, "No such file or directory"},
        {"plain.md/below", O::Missing, "Not a directory"},
        {"fifo.md", O::Failed, "not a regular file"},
        {"to-fifo.md", O::Failed, "not a regular file"},
        {"zero.md", O::Failed, "not a regular file"},
        {"folder.md", O::Failed, "Is a directory"},
        {"loop.md", O::Failed, "Too many levels of symbolic links"},
        {"big.md", O::Failed, "File too large"},
        {"latin1.md", O::Failed, "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cap here is 999 bytes, so the 1000-byte file is too large. Later the same file reads
        // with a cap of 1000, so a file exactly at the cap is accepted.
        const FileText got = read_file_text(dir.path() / c.name, 999);
        EXPECT_EQ(got.outcome, c.outcome);
        EXPECT_EQ(got.outcome == O::Read ? got.text : got.error, c.text_or_error);
        // In this table unfit() is true only for Failed; Missing and Read are never unfit.
        EXPECT_EQ(got.unfit(), c.outcome == O::Failed);
    }
    // A read that fails just now says nothing about the file.
    if (test::kDescriptorsCanBeUsedUp) {
        // With descriptors used up, the open fails with EMFILE. The result carries that code but
        // does not mark the file unfit.
        test::DescriptorsUsedUp used_up;
        const FileText got = read_file_text(at("plain.md"));
        EXPECT_EQ(got.code, EMFILE);
        EXPECT_FALSE(got.unfit());
    }
    EXPECT_EQ(read_file_text(at("big.md"), 1000).text, std::string(1000, 'x'));
    EXPECT_EQ(read_utf8_file(at("plain.md")), "hello\n");
    // read_utf8_file yields nullopt for the FIFO that read_file_text refuses.
    EXPECT_EQ(read_utf8_file(at("fifo.md")), std::nullopt);
}

} // namespace
} // namespace qv
