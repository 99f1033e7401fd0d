/*
 * Tests how the skill and pointer targets are derived from a home folder. Two skill folders are
 * always returned, each marked active by which agent folders exist, while the four pointer files
 * are fixed. It also tests how the home folder is picked from HOME and USERPROFILE, and how
 * is_inside_home judges paths only after resolving links.
 */
#include "skills_fixture.hpp"

#include <skills/targets.hpp>

namespace qv {
namespace {

using test::SkillsHome;
using test::write_file;
namespace fs = std::filesystem;

using SkillTargets = SkillsHome;
using InsideHome = SkillsHome;

// .claude activates the first skill folder. .codex, .agents or .config/opencode activate the
// second. .config alone and .gemini activate neither. The home is wiped and recreated so no folder
// carries over between cases.
TEST_F(SkillTargets, ActivityFollowsTheAgentFolders) {
    struct Case {
        std::vector<const char*> folders;
        bool claude_active;
        bool agents_active;
    } cases[] = {
        {{}, false, false},
        {{".claude"}, true, false},
        {{".codex"}, false, true},
        {{".agents"}, false, true},
        {{".config/opencode"}, false, true},
        {{".config"}, false, false},
        {{".gemini"}, false, false},
        {{".claude", ".codex"}, true, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(home());
        fs::create_directories(home());
        for (const char* f : c.folders)
            fs::create_directories(home() / f);
        const auto t = skill_targets(home());
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].folder, home() / ".claude" / "skills");
        EXPECT_EQ(t[1].folder, home() / ".agents" / "skills");
        EXPECT_EQ(t[0].active, c.claude_active) << ::testing::PrintToString(c.folders);
        EXPECT_EQ(t[1].active, c.agents_active) << ::testing::PrintToString(c.folders);
    }
}

// The check follows links and needs a directory. A regular file named .claude activates nothing,
// while a link to a folder outside home does activate .codex.
TEST_F(SkillTargets, FilesAndLinksCountByWhatTheyName) {
    write_file(home() / ".claude", "not a folder");
    fs::create_directory_symlink(outside(), home() / ".codex");
    const auto t = skill_targets(home());
    EXPECT_FALSE(t[0].active);
    EXPECT_TRUE(t[1].active);
}

// The list does not depend on what exists on disk. agent_folder is the folder whose presence
// governs the file, here the nested .config/opencode.
TEST_F(SkillTargets, PointerTargetsAreFixed) {
    const auto t = pointer_targets(home());
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].file, home() / ".claude" / "CLAUDE.md");
    EXPECT_EQ(t[1].file, home() / ".codex" / "AGENTS.md");
    EXPECT_EQ(t[2].file, home() / ".config" / "opencode" / "AGENTS.md");
    EXPECT_EQ(t[3].file, home() / ".gemini" / "GEMINI.md");
    EXPECT_EQ(t[2].agent_folder, home() / ".config" / "opencode");
}

// HOME wins when set, even over USERPROFILE. A set but empty HOME gives no home instead of falling
// back. USERPROFILE is used only when HOME is unset, and an empty value there also gives none.
TEST_F(SkillTargets, SkillsHomeRule) {
    struct Case {
        std::optional<std::string> home, profile, expected;
    } cases[] = {
        {"/h", "/p", "/h"},
        {std::nullopt, "/p", "/p"},
        {"", "/p", std::nullopt},
        {std::nullopt, "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        test::ScopedEnv h("HOME", c.home);
        test::ScopedEnv p("USERPROFILE", c.profile);
        const auto got = skills_home();
        EXPECT_EQ(got.has_value(), c.expected.has_value());
        if (got && c.expected) {
            EXPECT_EQ(*got, fs::path(*c.expected));
        }
    }
}

// Links into home count as inside and links out as outside. Dangling links and chains are judged
// by their final target. Loops count as outside, as does ".." climbing past home. home2 shares a
// name prefix with home yet is outside, so the test rules out a plain string-prefix comparison.
// Relative paths are never inside.
TEST_F(InsideHome, DecidesOnResolvedPaths) {
    make({".claude", "real"});
    fs::create_directory_symlink(outside(), home() / "out");
    fs::create_directory_symlink(home() / "real", home() / "in");
    fs::create_symlink(outside() / "gone.md", home() / "dangling-out");
    fs::create_symlink(home() / "real" / "new.md", home() / "dangling-in");
    fs::create_symlink("dangling-out", home() / "chain-out");
    fs::create_symlink("loop-b", home() / "loop-a");
    fs::create_symlink("loop-a", home() / "loop-b");
    fs::create_directories(home().parent_path() / "home2");
    struct Case {
        fs::path path;
        bool inside;
    } cases[] = {
        {home(), true},
        {home() / ".claude" / "CLAUDE.md", true},
        {home() / "missing" / "deeper" / "x.md", true},
        {home() / "." / ".claude" / "CLAUDE.md", true},
        {home() / "in" / "CLAUDE.md", true},
        {home() / "out" / "CLAUDE.md", false},
        {home() / "out", false},
        {home() / "dangling-out", false},
        {home() / "chain-out", false},
        {home() / "dangling-in", true},
        {home() / "loop-a", false},
        {home() / "missing" / ".." / ".." / "escape", false},
        {home().parent_path() / "home2" / "x.md", false},
        {outside() / "x.md", false},
        {"relative.md", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_inside_home(c.path, home()), c.inside) << c.path;
}

// If home itself cannot be resolved, nothing counts as inside, not even the home path.
TEST_F(InsideHome, UnresolvableHomeIsNeverInside) {
    EXPECT_FALSE(is_inside_home(home() / "x", home() / "nope"));
    EXPECT_FALSE(is_inside_home(home() / "nope", home() / "nope"));
}

} // namespace
} // namespace qv
