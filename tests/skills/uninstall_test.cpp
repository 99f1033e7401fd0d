/*
 * Tests uninstall, which deletes the two skill folders from both skill locations whether or not
 * they are active. It cuts the pointer block out of each pointer file and deletes a file that held
 * nothing else. Paths that resolve outside home are left alone with a notice. A failure on one
 * target is collected while the rest are still handled. The fixture subclass sends notices to
 * sink(), so notices() shows what one call printed.
 */
#include "skills_fixture.hpp"

#include <skills/install.hpp>
#include <skills/texts.hpp>
#include <skills/uninstall.hpp>

namespace qv {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

// A std::string copy, so the block can be joined to other text with +.
const std::string kBlock(kPointerBlock);

class Uninstall : public test::SkillsHome {
protected:
    Status uninstall() { return uninstall_skills_in(home(), sink()); }
};

// User text present before install comes back byte for byte. Files and skill folders that install
// created are deleted. A user skill beside ours stays, and a clean run prints no notices.
TEST_F(Uninstall, RoundTripRestoresEveryFile) {
    make({".claude", ".codex", ".config/opencode", ".gemini"});
    const std::string mine = "# my instructions\n\nkeep me\n";
    write_file(home() / ".codex/AGENTS.md", mine);
    write_file(home() / ".claude/skills/mine/SKILL.md", "user skill");
    std::ostringstream n;
    ASSERT_TRUE(install_skills_in(home(), n));
    ASSERT_TRUE(uninstall());
    EXPECT_EQ(read_file(home() / ".codex/AGENTS.md"), mine);
    for (const char* f : {".claude/CLAUDE.md", ".config/opencode/AGENTS.md", ".gemini/GEMINI.md",
                          ".claude/skills/quorvane", ".claude/skills/quorvane-manager",
                          ".agents/skills/quorvane", ".agents/skills/quorvane-manager"})
        EXPECT_FALSE(fs::exists(home() / f)) << f;
    EXPECT_EQ(read_file(home() / ".claude/skills/mine/SKILL.md"), "user skill");
    EXPECT_EQ(notices(), "");
}

// The separators around the block decide the result. "top\n" + block + "\nbottom" leaves
// "top\n\nbottom", while one more newline before the block gives "top\nbottom". CRLF text before
// the block is kept as is. Older versions are removed too. A start without an end, or an end
// alone, leaves the file untouched.
TEST_F(Uninstall, PointerFileTable) {
    const std::string S3 = "<!-- quorvane:start v3 -->", E = "<!-- quorvane:end -->";
    struct Case {
        std::string before;
        std::optional<std::string> after; // none: the file is deleted
    } cases[] = {
        {kBlock, std::nullopt},
        {"\n  " + kBlock + "\n\n", std::nullopt},
        {"top\n\n" + kBlock + "\nbottom", "top\nbottom"},
        {"top\n" + kBlock + "\nbottom", "top\n\nbottom"},
        {"top\r\n\r\n" + kBlock, "top\r\n\r\n"},
        {"top\n\n\n" + S3 + "\nold\n" + E + "\n", "top\n\n"},
        {"no end\n" + S3 + "\n", "no end\n" + S3 + "\n"},
        {"stray\n" + E + "\n", "stray\n" + E + "\n"},
        {E + "\nnotes\n\n" + kBlock, E + "\nnotes"},
        {"nothing of ours", "nothing of ours"},
    };
    const fs::path f = home() / ".gemini/GEMINI.md";
    for (const auto& c : cases) {
        write_file(f, c.before);
        ASSERT_TRUE(uninstall()) << c.before;
        EXPECT_EQ(fs::exists(f), c.after.has_value()) << c.before;
        if (c.after) {
            EXPECT_EQ(read_file(f), *c.after) << c.before;
        }
    }
}

TEST_F(Uninstall, ActsWhetherOrNotTheAgentIsPresent) {
    // Skills go from .agents/skills although no agent folder that activates it exists.
    write_file(home() / ".agents/skills/quorvane/SKILL.md", "x");
    // A folder whose name only begins like ours is not removed, since only the two named skill
    // folders go.
    write_file(home() / ".agents/skills/quorvane-portal/SKILL.md", "legacy");
    ASSERT_TRUE(uninstall());
    EXPECT_FALSE(fs::exists(home() / ".agents/skills/quorvane"));
    EXPECT_TRUE(fs::exists(home() / ".agents/skills/quorvane-portal/SKILL.md"));
}

// A link standing in for a skill folder is removed as a link, and its target keeps its content. A
// pointer file that is a link out, or that sits in a linked folder, is left alone. The notice
// names the step that would have run: a rewrite for the file that keeps other text, a removal for
// the file holding only the block.
TEST_F(Uninstall, LinksAreNeverFollowedOut) {
    make({".claude/skills", ".codex"});
    write_file(outside() / "skill/SKILL.md", "elsewhere");
    fs::create_directory_symlink(outside() / "skill", home() / ".claude/skills/quorvane");
    write_file(outside() / "AGENTS.md", "a\n\n" + kBlock);
    fs::create_symlink(outside() / "AGENTS.md", home() / ".codex/AGENTS.md");
    write_file(outside() / "CLAUDE.md", kBlock);
    fs::create_directories(home() / ".gemini");
    fs::remove_all(home() / ".gemini");
    fs::create_directory_symlink(outside(), home() / ".gemini");
    write_file(outside() / "GEMINI.md", kBlock);
    ASSERT_TRUE(uninstall());
    EXPECT_FALSE(fs::exists(fs::symlink_status(home() / ".claude/skills/quorvane")));
    EXPECT_EQ(read_file(outside() / "skill/SKILL.md"), "elsewhere");
    EXPECT_EQ(read_file(outside() / "AGENTS.md"), "a\n\n" + kBlock);
    EXPECT_EQ(read_file(outside() / "GEMINI.md"), kBlock);
    EXPECT_EQ(notices(), "quorvane: skipping pointer write outside home: " +
                             (home() / ".codex/AGENTS.md").string() +
                             "\nquorvane: skipping pointer removal outside home: " +
                             (home() / ".gemini/GEMINI.md").string() + "\n");
}

// Invalid UTF-8 yields an error prefixed with the file's path. The uninstall still goes on and
// deletes the .codex pointer.
TEST_F(Uninstall, FailuresAreCollectedAndTheRestGoesOn) {
    make({".claude", ".codex"});
    write_file(home() / ".claude/CLAUDE.md", "bad \xff");
    write_file(home() / ".codex/AGENTS.md", kBlock);
    const Status st = uninstall();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(),
              (home() / ".claude/CLAUDE.md").string() + ": stream did not contain valid UTF-8");
    EXPECT_FALSE(fs::exists(home() / ".codex/AGENTS.md"));
}

// A regular file in a skill folder's place is kept and reported as "Not a directory", while the
// other skill is still removed.
TEST_F(Uninstall, APlainFileNamedLikeASkillStays) {
    write_file(home() / ".claude/skills/quorvane", "not ours");
    write_file(home() / ".agents/skills/quorvane-manager/SKILL.md", "x");
    const Status st = uninstall();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), (home() / ".claude/skills/quorvane").string() + ": Not a directory");
    EXPECT_EQ(read_file(home() / ".claude/skills/quorvane"), "not ours");
    EXPECT_FALSE(fs::exists(home() / ".agents/skills/quorvane-manager"));
}

// With an empty HOME the outer call fails with a fixed message before touching anything.
TEST_F(Uninstall, NoHomeFolder) {
    test::ScopedEnv h("HOME", "");
    std::ostringstream n;
    EXPECT_EQ(uninstall_skills(n).error(), "no home directory");
}

} // namespace
} // namespace qv
