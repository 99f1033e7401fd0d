/*
 * Tests the status report: a JSON object with the skill version, an overall state and one entry
 * per target. Skill files of each active skill folder come first, then the pointer files of the
 * agent folders that exist. The overall state is "missing" if any target is missing, otherwise
 * "outdated" if any is outdated, otherwise "current". With no targets at all, the state is
 * "missing". Each test runs in the fixture's scratch home.
 */
#include "skills_fixture.hpp"

#include <skills/commands.hpp>
#include <skills/install.hpp>
#include <skills/status.hpp>

namespace qv {
namespace {

using test::write_file;
namespace fs = std::filesystem;

using SkillsStatusReport = test::SkillsHome;

// Keys are added in the order the report writes them. ordered_json keeps insertion order, so the
// dump comparisons below also check key order.
ordered_json target(const fs::path& p, const char* kind, const char* state) {
    return ordered_json{{"path", p.string()}, {"kind", kind}, {"state", state}};
}

TEST_F(SkillsStatusReport, ExactAfterInstallThenDrifts) {
    make({".claude", ".codex"});
    std::ostringstream n;
    ASSERT_TRUE(install_skills_in(home(), n));
    ordered_json expected = {
        {"version", "quorvane-skill v8"},
        {"state", "current"},
        {"targets",
         {target(home() / ".claude/skills/quorvane/SKILL.md", "skill", "current"),
          target(home() / ".claude/skills/quorvane-manager/SKILL.md", "skill", "current"),
          target(home() / ".agents/skills/quorvane/SKILL.md", "skill", "current"),
          target(home() / ".agents/skills/quorvane-manager/SKILL.md", "skill", "current"),
          target(home() / ".claude/CLAUDE.md", "pointer", "current"),
          target(home() / ".codex/AGENTS.md", "pointer", "current")}},
    };
    EXPECT_EQ(skills_status_in(home()).dump(), expected.dump());

    // Drift: an edited skill stays current, an old marker is outdated, a lost end marker
    // still counts as current.
    write_file(home() / ".claude/skills/quorvane/SKILL.md", "<!-- quorvane-skill v8 -->\nmine");
    // A lower version in the skill's marker line makes that target outdated.
    write_file(home() / ".agents/skills/quorvane/SKILL.md", "<!-- quorvane-skill v7 -->\n");
    write_file(home() / ".claude/CLAUDE.md", "<!-- quorvane:start v8 -->\nno end");
    auto s = skills_status_in(home());
    EXPECT_EQ(s["state"], "outdated");
    EXPECT_EQ(s["targets"][0]["state"], "current");
    // Index 2 is the quorvane skill under .agents and index 4 is the CLAUDE.md pointer, following
    // the order of the expected list above.
    EXPECT_EQ(s["targets"][2]["state"], "outdated");
    EXPECT_EQ(s["targets"][4]["state"], "current");

    // Missing outranks outdated.
    fs::remove(home() / ".codex/AGENTS.md");
    s = skills_status_in(home());
    EXPECT_EQ(s["targets"][5]["state"], "missing");
    EXPECT_EQ(s["state"], "missing");
}

// With only .claude present there are three targets: two skills, then CLAUDE.md at index 2. An
// empty skill file counts as outdated, but an empty pointer file counts as missing. Text that is
// not valid UTF-8 makes both missing. The skill marker is found on the first line after trimming
// spaces and CRLF. A pointer start marker counts even after other text on its line. A higher
// version is outdated rather than current. An end marker alone is no pointer.
TEST_F(SkillsStatusReport, StateTable) {
    struct Case {
        std::optional<std::string> skill, pointer;
        const char* skill_state;
        const char* pointer_state;
    } cases[] = {
        {std::nullopt, std::nullopt, "missing", "missing"},
        {"", "", "outdated", "missing"},
        {"\xff", "\xff <!-- quorvane:start v8 -->", "missing", "missing"},
        {"  <!-- quorvane-skill v8 -->\r\n", "x <!-- quorvane:start v3 -->", "current", "outdated"},
        {"<!-- quorvane-skill v9 -->", "<!-- quorvane:end -->", "outdated", "missing"},
    };
    make({".claude"});
    const fs::path skill = home() / ".claude/skills/quorvane/SKILL.md";
    const fs::path pointer = home() / ".claude/CLAUDE.md";
    for (const auto& c : cases) {
        // fs::remove returns false without throwing when the file is absent, so each case starts
        // from no files.
        fs::remove(skill);
        fs::remove(pointer);
        if (c.skill) write_file(skill, *c.skill);
        if (c.pointer) write_file(pointer, *c.pointer);
        const auto s = skills_status_in(home());
        ASSERT_EQ(s["targets"].size(), 3u);
        EXPECT_EQ(s["targets"][0]["state"], c.skill_state) << c.skill.value_or("<none>");
        EXPECT_EQ(s["targets"][2]["state"], c.pointer_state) << c.pointer.value_or("<none>");
    }
}

// With no targets, an absent home or an empty HOME, the report is the same empty one. The command
// still succeeds rather than returning an error.
TEST_F(SkillsStatusReport, NoTargetsOrNoHome) {
    const ordered_json empty = {
        {"version", "quorvane-skill v8"}, {"state", "missing"}, {"targets", ordered_json::array()}};
    EXPECT_EQ(skills_status_in(home()).dump(), empty.dump());
    EXPECT_EQ(skills_status_in(std::nullopt).dump(), empty.dump());
    test::ScopedEnv h("HOME", "");
    const auto r = cmd::skills_status();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, json(empty));
}

// An agent folder created after install adds a pointer target that does not exist yet, so the
// state falls to "missing". After uninstall it stays "missing", and CLAUDE.md, which held only the
// block, is gone.
TEST_F(SkillsStatusReport, NewAgentFolderTurnsStateMissing) {
    make({".claude"});
    ASSERT_TRUE(cmd::skills_install());
    EXPECT_EQ((*cmd::skills_status())["state"], "current");
    make({".gemini"});
    const auto s = *cmd::skills_status();
    EXPECT_EQ(s["state"], "missing");
    EXPECT_EQ(s["targets"].back()["path"], (home() / ".gemini/GEMINI.md").string());
    ASSERT_TRUE(cmd::skills_uninstall());
    EXPECT_EQ((*cmd::skills_status())["state"], "missing");
    EXPECT_FALSE(fs::exists(home() / ".claude/CLAUDE.md"));
}

} // namespace
} // namespace qv
