/*
 * Tests list_dir and list_dir_folder. list_dir reads one folder, without recursing, into
 * FileTreeEntry values holding name, path and is_dir. list_dir_folder replaces a blank path with
 * the home folder. The cases fix the listing order: folders first, then names compared in
 * lower-case form, with ties left in the system's order. They also fix that symbolic links count
 * as files and are not followed, how a name is joined to the folder, how HOME and USERPROFILE are
 * chosen, and the "read_dir <folder>: <reason>" error form.
 */
#include <commands/list_dir.hpp>

#include <support/scoped_env.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Creates or truncates p with a one-byte body. The content never matters, only that a regular file
// exists.
void touch(const fs::path& p) {
    std::ofstream(p) << "x";
}

// "name:d" for a folder, "name:f" for anything else.
std::vector<std::string> shape(const std::vector<FileTreeEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.name + (e.is_dir ? ":d" : ":f"));
    return out;
}

// Each case builds a fresh folder. In the first case, folder Z leads although its name sorts last,
// and file "A" comes before "a.txt" because its lower-case form "a" is a prefix of "a.txt".
TEST(ListDir, OrderingTable) {
    struct Case {
        const char* label;
        std::vector<const char*> files;
        std::vector<const char*> dirs;
        std::vector<std::string> expected;
    } cases[] = {
        {"folders first, a prefix sorts first",
         {"b.txt", "a.txt", "A"},
         {"Z"},
         {"Z:d", "A:f", "a.txt:f", "b.txt:f"}},
        {"lower-case form, not bytes", {"Zeta", "alpha"}, {}, {"alpha:f", "Zeta:f"}},
        {"folders sorted among themselves",
         {"m"},
         {"beta", "Alpha", "gamma"},
         {"Alpha:d", "beta:d", "gamma:d", "m:f"}},
        {"hidden files are listed",
         {".hidden", "visible"},
         {".git"},
         {".git:d", ".hidden:f", "visible:f"}},
        {"non-ASCII capitals are lowered", {"\u00C9b", "\u00E9a"}, {}, {"\u00E9a:f", "\u00C9b:f"}},
        {"invalid UTF-8 becomes U+FFFD", {"\xFF.txt", "a"}, {}, {"a:f", "\xEF\xBF\xBD.txt:f"}},
        {"empty folder", {}, {}, {}},
    };
    // SCOPED_TRACE adds the label to any failure in this iteration, since nothing else in the
    // output tells the table rows apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        for (const char* f : c.files)
            touch(dir.path() / f);
        for (const char* d : c.dirs)
            fs::create_directory(dir.path() / d);
        auto r = list_dir(dir.path().string());
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(shape(*r), c.expected);
    }
}

// b-link points at a folder yet shows as a file, sorted by its own name between a and c. The
// dangling link is listed rather than failing the call, and "inside" never appears.
TEST(ListDir, LinksAreNotFoldersAndAreNotFollowed) {
    test::TempDir dir;
    fs::create_directory(dir.path() / "real");
    touch(dir.path() / "real" / "inside");
    touch(dir.path() / "a");
    touch(dir.path() / "c");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "b-link");
    fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
    auto r = list_dir(dir.path().string());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(shape(*r),
              (std::vector<std::string>{"real:d", "a:f", "b-link:f", "c:f", "dangling:f"}));
}

// The three names are equal once lowered, so the sort must be stable. The expected order is
// whatever directory_iterator yields, read here before list_dir runs.
TEST(ListDir, EqualLowerCaseNamesKeepTheSystemsOrder) {
    test::TempDir dir;
    touch(dir.path() / "Readme");
    touch(dir.path() / "README");
    touch(dir.path() / "readme");
    std::vector<std::string> system_order;
    for (const auto& e : fs::directory_iterator(dir.path()))
        system_order.push_back(e.path().filename().string() + ":f");
    auto r = list_dir(dir.path().string());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(shape(*r), system_order);
}

TEST(ListDir, PathsJoinWithOneSeparator) {
    test::TempDir dir;
    touch(dir.path() / "f");
    const std::string base = dir.path().string();
    struct Case {
        std::string folder;
        std::string path;
    } cases[] = {{base, base + "/f"}, {base + "/", base + "/f"}, {base + "//", base + "//f"}};
    for (const auto& c : cases) {
        auto r = list_dir(c.folder);
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0].path, c.path);
    }
    // to_json_value turns each entry into an object with the keys is_dir, name and path.
    EXPECT_EQ(to_json_value(*list_dir(base)),
              json::parse(R"([{"is_dir":false,"name":"f","path":")" + base + R"(/f"}])"));
}

// With HOME set but empty, a blank path becomes ".". list_dir then reads the working directory and
// returns "./" plus the name, not an absolute path.
TEST(ListDir, RelativeDotGivesRelativePaths) {
    test::TempDir dir;
    touch(dir.path() / "f");
    const auto old = fs::current_path();
    fs::current_path(dir.path());
    test::ScopedEnv home("HOME", "");
    auto r = list_dir("");
    // The working directory is restored before any assertion. A failed ASSERT returns from the
    // test and would otherwise leave later tests running inside the temporary folder.
    fs::current_path(old);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].path, "./f");
}

// A path that is empty or only white space, including the Unicode white space case, is replaced.
// HOME is used whenever it is set, and an empty HOME gives ".". USERPROFILE is used only when HOME
// is unset. A path that is not blank is returned as is, spaces included.
TEST(ListDir, BlankPathChoosesTheHomeFolder) {
    test::TempDir home;
    test::TempDir profile;
    struct Case {
        const char* label;
        std::optional<std::string> home;
        std::optional<std::string> userprofile;
        const char* path;
        std::string folder;
    } cases[] = {
        {"empty path lists HOME", home.path().string(), profile.path().string(), "",
         home.path().string()},
        {"spaces list HOME", home.path().string(), std::nullopt, "  \t ", home.path().string()},
        {"Unicode white space lists HOME", home.path().string(), std::nullopt, "\xE3\x80\x80",
         home.path().string()},
        {"empty HOME does not fall back", "", profile.path().string(), "", "."},
        {"unset HOME falls back", std::nullopt, profile.path().string(), "",
         profile.path().string()},
        {"empty USERPROFILE", std::nullopt, "", "", "."},
        {"neither set", std::nullopt, std::nullopt, "", "."},
        {"a real path is used untrimmed", home.path().string(), std::nullopt, " /x ", " /x "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // std::nullopt means the variable is unset, which the table treats differently from an
        // empty value.
        test::ScopedEnv h("HOME", c.home);
        test::ScopedEnv u("USERPROFILE", c.userprofile);
        EXPECT_EQ(list_dir_folder(c.path), c.folder);
    }
}

// The message is "read_dir ", then the folder exactly as given, then ": " and the system's error
// text. A padded path is not trimmed, and invalid UTF-8 in the path appears in its replaced form.
TEST(ListDir, ErrorsNameTheFolder) {
    test::TempDir dir;
    touch(dir.path() / "file");
    const std::string base = dir.path().string();
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {base + "/missing", "read_dir " + base + "/missing: No such file or directory"},
        {base + "/file", "read_dir " + base + "/file: Not a directory"},
        {" " + base + " ", "read_dir  " + base + " : No such file or directory"},
        {base + "/\xFF", "read_dir " + base + "/\xEF\xBF\xBD: No such file or directory"},
    };
    for (const auto& c : cases) {
        auto r = list_dir(c.path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(ListDir, UnreadableFolderIsAnError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    test::TempDir dir;
    fs::create_directory(dir.path() / "locked");
    // Clearing every permission bit makes opening the folder fail for an owner who is not root.
    fs::permissions(dir.path() / "locked", fs::perms::none);
    auto r = list_dir((dir.path() / "locked").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "read_dir " + (dir.path() / "locked").string() + ": Permission denied");
}

} // namespace
} // namespace qv
