#include <commands/list_dir.hpp>
#include <core/home.hpp>
#include <roles/role_store.hpp>
#include <skills/targets.hpp>
#include <support/scoped_env.hpp>
#include <terminal/shell_integration.hpp>
#include <workspace/data_dir.hpp>
#include <workspace/notes.hpp>
#include <workspace/workspace_file.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using Env = std::optional<std::string>;

// Every caller of the home folder starts from one value and one text; each then says what an
// empty or missing one means for it. (The front end's terminals start in home_text(), which
// pty_spawn passes on unchanged.)
TEST(HomeRule, EveryCallerAgreesOverTheEnvironmentCases) {
    struct Case {
        Env home, profile;
        Env value; // home_value
        Env text;  // home_text
    };
    const Case cases[] = {
        {"/h", "/u", "/h", "/h"},
        {std::nullopt, "/u", "/u", "/u"},
        {"", "/u", "", ""}, // an empty HOME is chosen, USERPROFILE is not read
        {"", std::nullopt, "", ""},
        {std::nullopt, "", "", ""},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"/h\xFF", "/u", "/h\xFF", "/u"}, // the value as the system gives it; text only UTF-8
        {"/h\xFF", std::nullopt, "/h\xFF", std::nullopt},
        {std::nullopt, "/u\xFF", "/u\xFF", std::nullopt},
    };
    for (const auto& c : cases) {
        test::ScopedEnv h("HOME", c.home), u("USERPROFILE", c.profile);
        const std::string label =
            "HOME=" + c.home.value_or("<unset>") + " USERPROFILE=" + c.profile.value_or("<unset>");
        SCOPED_TRACE(label);
        EXPECT_EQ(home_value(), c.value);
        EXPECT_EQ(home_text(), c.text);

        const bool usable = c.value && !c.value->empty();
        const fs::path home = c.value.value_or("");
        auto expect_under_home = [&](const auto& r, const fs::path& rest) {
            if (usable) {
                ASSERT_TRUE(r.ok());
                EXPECT_EQ(*r, rest.empty() ? home : home / rest);
            } else {
                ASSERT_FALSE(r.ok());
                EXPECT_EQ(r.error(), "no home directory");
            }
        };
        expect_under_home(home_dir(), "");
        expect_under_home(data_dir(), ".quorvane");
        expect_under_home(roles_dir(), fs::path(".quorvane") / "roles");
        expect_under_home(workspace_path(),
                          fs::path(".quorvane") / "workspaces" / "default" / "workspace.json");
        EXPECT_EQ(NotesInner::notes_folder(),
                  usable ? home / ".quorvane" / "workspaces" / "default" / "notes" : fs::path("."));
        EXPECT_EQ(skills_home(), usable ? std::optional<fs::path>(home) : std::nullopt);
        EXPECT_EQ(list_dir_folder(""), usable ? *c.value : std::string("."));
        EXPECT_EQ(shell_integration_folder(),
                  c.value ? std::optional<fs::path>(home / ".quorvane" / "shell-integration")
                          : std::nullopt);
        EXPECT_EQ(home_dir_or_current(), c.text.value_or("."));
    }
}

} // namespace
} // namespace qv
