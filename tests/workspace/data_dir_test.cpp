/*
 * Tests how the data folder is chosen from HOME and USERPROFILE, and how durable_write behaves.
 * durable_write creates missing folders, writes a dot-named temporary file beside the target, and
 * renames it into place. Each failing step reports an error that starts with a prefix taken from
 * the text set passed in, and the old content is kept. durable_write_json writes a fixed form:
 * sorted keys, two-space indent and no trailing newline.
 */
#include "workspace_env.hpp"

#include <core/json.hpp>
#include <workspace/data_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::test {

// Names come back sorted, so results compare as vectors. The error_code turns a missing or
// unreadable folder into an empty list instead of an exception.
std::vector<std::string> entries_of(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// HOME wins over USERPROFILE. An empty HOME is an error, not a reason to try USERPROFILE, and an
// empty or absent USERPROFILE is an error too.
TEST(DataDir, HomeRuleTable) {
    struct Case {
        std::optional<std::string> home, profile;
        std::optional<std::string> expected; // none: "no home directory"
    };
    const Case cases[] = {
        {"/h", "/u", "/h/.quorvane"},
        {std::nullopt, "/u/ana", "/u/ana/.quorvane"},
        {"", "/u", std::nullopt}, // an empty HOME does not fall back
        {std::nullopt, "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {"/h\xFF", std::nullopt, "/h\xFF/.quorvane"}, // taken as the system gives it
    };
    for (const auto& c : cases) {
        ScopedEnv h("HOME", c.home), u("USERPROFILE", c.profile);
        auto r = data_dir();
        if (c.expected) {
            ASSERT_TRUE(r.ok()) << *c.expected;
            EXPECT_EQ(r->string(), *c.expected);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "no home directory");
        }
    }
}

TEST(DurableWrite, CreatesFoldersAndLeavesNoTemporaryFile) {
    TempDir t;
    auto target = t.path() / "a" / "b" / "preferences.json";
    // Folders a and b don't exist yet, so the write has to create them.
    ASSERT_TRUE(durable_write(target, "one", kPreferencesWriteTexts).ok());
    EXPECT_EQ(slurp(target), "one");
    // An empty text must still replace "one", not leave the old bytes.
    ASSERT_TRUE(durable_write(target, "", kPreferencesWriteTexts).ok());
    EXPECT_EQ(slurp(target), "");
    // Only the target remains, so no temporary file outlives a successful write.
    EXPECT_EQ(entries_of(target.parent_path()), std::vector<std::string>{"preferences.json"});
}

TEST(DurableWrite, RelativeTargetWithoutFolderUsesCurrentFolder) {
    TempDir t;
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(t.path());
    auto st = durable_write("plan.md", "x", kNoteWriteTexts);
    // The current folder is restored before any assertion, so a failed check can't leave later
    // tests running in the temporary folder.
    std::filesystem::current_path(old);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(slurp(t.path() / "plan.md"), "x");
}

TEST(DurableWrite, EachFailingStepReportsItsPrefixAndKeepsTheOldContent) {
    TempDir t;
    // Rename fails: the target is a folder. The temporary file is removed.
    auto folder_target = t.path() / "workspace.json";
    std::filesystem::create_directories(folder_target / "inner");
    // The target is a folder, so the temporary file gets written but cannot be renamed over it.
    auto st = durable_write(folder_target, "{}", kWorkspaceWriteTexts);
    ASSERT_FALSE(st.ok());
    // rfind with position 0 checks only that the error starts with this prefix.
    EXPECT_EQ(st.error().rfind("rename workspace into place: ", 0), 0u) << st.error();
    // The temporary file was removed after the failed rename, so only the folder is left.
    EXPECT_EQ(entries_of(t.path()), std::vector<std::string>{"workspace.json"});

    // Create fails: a file stands where the folder should be.
    spit(t.path() / "file", "keep");
    // "file" is a regular file, so creating it as the note's parent folder fails.
    st = durable_write(t.path() / "file" / "x.md", "y", kNoteWriteTexts);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("create notes dir: ", 0), 0u) << st.error();
    EXPECT_EQ(slurp(t.path() / "file"), "keep");

    if (::geteuid() != 0) { // root writes into read-only folders anyway
        auto ro = t.path() / "ro";
        spit(ro / "note.md", "old");
        ::chmod(ro.c_str(), 0555);
        st = durable_write(ro / "note.md", "new", kNoteWriteTexts);
        ASSERT_FALSE(st.ok());
        // The error is the step's prefix followed by the system's message for the failure.
        EXPECT_EQ(st.error(), "write temp note: Permission denied");
        EXPECT_EQ(slurp(ro / "note.md"), "old");
    }
}

TEST(DurableWrite, TemporaryNameIsDotNameTmpPid) {
    // Seen from outside: a write into a folder whose only writable spot is the temporary
    // name. A FIFO at that name makes the write block, so use a folder instead: the open
    // fails and the error names the write step, proving which path was used.
    TempDir t;
    // The temporary name is "." + file name + ".tmp-" + this process's id, in the target's folder.
    auto temp = t.path() / (".preferences.json.tmp-" + std::to_string(::getpid()));
    std::filesystem::create_directories(temp);
    auto st = durable_write(t.path() / "preferences.json", "{}", kPreferencesWriteTexts);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "write temp preferences: Is a directory");

    // A path ending in a separator has an empty file name, and the temporary is then named as for
    // note.md.
    auto nameless = t.path() / "dir" / "";
    std::filesystem::create_directories(t.path() / "dir" /
                                        (".note.md.tmp-" + std::to_string(::getpid())));
    st = durable_write(nameless, "x", kNoteWriteTexts);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "write temp note: Is a directory");
}

TEST(DurableWrite, JsonFileFormGoldenBytes) {
    TempDir t;
    struct Case {
        json value;
        std::string bytes;
    };
    // Keys go in as b, a, c and must come out as a, b, c.
    json arrived = json::object();
    arrived["b"] = 1;
    arrived["a"] = json::array();
    arrived["c"] = json::object();
    const Case cases[] = {
        {arrived, "{\n  \"a\": [],\n  \"b\": 1,\n  \"c\": {}\n}"},
        {json::parse(R"({"z":{"y":[1,2.5,-0.1,1e300,true,null]},"A":"q"})"),
         "{\n  \"A\": \"q\",\n  \"z\": {\n    \"y\": [\n      1,\n      2.5,\n      -0.1,\n"
         "      1e+300,\n      true,\n      null\n    ]\n  }\n}"},
        {json("\"\\\b\t\n\f\r\x01\x1f\x7f\xC3\xA4/"),
         "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA4/\""},
        {json("bad \xFF byte"), "\"bad \xEF\xBF\xBD byte\""},
        {json(nullptr), "null"},
    };
    for (const auto& c : cases) {
        auto target = t.path() / "f.json";
        // Every case reuses one target, so each write must fully replace the last one's bytes.
        ASSERT_TRUE(durable_write_json(target, c.value, kPreferencesWriteTexts).ok());
        EXPECT_EQ(slurp(target), c.bytes);
    }
}

} // namespace
} // namespace qv::test
