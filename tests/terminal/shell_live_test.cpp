// Live bash and zsh in real ptys with the integration scripts.
#include "pty_helpers.hpp"

#include <support/scoped_env.hpp>
#include <support/temp_dir.hpp>
#include <terminal/commands.hpp>
#include <terminal/shell_integration.hpp>
#include <terminal/snapshot.hpp>
#include <terminal/spawn.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <support/dismiss_all.hpp>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::eventually;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each test gets a fresh temporary HOME; the shell to start is picked through COMSPEC, which each
// test sets by emplacing `shell`.
class ShellLiveTest : public ::testing::Test {
protected:
    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    test::ScopedEnv profile{"USERPROFILE", std::nullopt};
    std::optional<test::ScopedEnv> shell;
    // Held by shared_ptr because spawn_terminal takes the state itself, not a reference.
    std::shared_ptr<PtyState> state = std::make_shared<PtyState>();

    // The folder under the test's HOME where the integration scripts are expected to be written.
    fs::path folder() const { return home.path() / ".quorvane" / "shell-integration"; }

    void TearDown() override { test::dismiss_all(*state); }

    // Waits for the shell's prompt (marker B), runs one command and waits for the next prompt.
    void check_markers(const std::string& id) {
        // A marker count above zero with B last means the integration script has printed its
        // prompt marker, so the shell is ready for input.
        ASSERT_TRUE(eventually([&] {
            auto s = snapshot_session(*state, id);
            return s && s->marker_count > 0 && s->last_marker == OscMarker::B;
        })) << snapshot_session(*state, id)->screen_text;
        // Counted before the command, so the next wait passes only on markers that this command's
        // cycle adds.
        auto before = snapshot_session(*state, id)->marker_count;
        // The typed line shows "mark$((6*7))"; only the shell's arithmetic turns it into "mark42",
        // so finding that text proves the command ran.
        ASSERT_TRUE(pty_write(*state, id, "echo mark$((6*7))\r").ok());
        ASSERT_TRUE(eventually([&] {
            auto s = snapshot_session(*state, id);
            return s && s->marker_count > before && s->last_marker == OscMarker::B &&
                   s->screen_text.find("mark42") != std::string::npos;
        })) << snapshot_session(*state, id)->screen_text;
    }
};

TEST_F(ShellLiveTest, BashPrintsMarkers) {
    shell.emplace("COMSPEC", "/bin/bash");
    auto sink = std::make_shared<test::RecordingSink>();
    ASSERT_TRUE(
        spawn_terminal(state, "b", "b", std::nullopt, std::nullopt, 24, 80, sink->sink(), nullptr)
            .ok());
    check_markers("b");
    // The script written for bash must match bash_integration_script for this HOME exactly.
    EXPECT_EQ(read_file(folder() / "bashrc"), bash_integration_script(home.path().string()));
    // OSC 133;C ended by BEL is looked for in the raw bytes recorded by the sink.
    EXPECT_NE(sink->text().find("\x1b]133;C\x07"), std::string::npos);
}

// bash counts a newer emoji two columns wide when it moves its cursor over one: the screen
// model counts alike, so the line it shows is the line bash runs.
TEST_F(ShellLiveTest, BashEditsTheLineTheScreenShows) {
    shell.emplace("COMSPEC", "/bin/bash");
    // A UTF-8 locale, so bash reads the emoji as multibyte characters.
    test::ScopedEnv locale("LC_ALL", "C.UTF-8");
    ASSERT_TRUE(
        spawn_terminal(state, "e", "e", std::nullopt, std::nullopt, 24, 80, nullptr, nullptr).ok());
    ASSERT_TRUE(eventually([&] {
        auto s = snapshot_session(*state, "e");
        return s && s->marker_count > 0 && s->last_marker == OscMarker::B;
    }));
    const std::string melt = "\U0001FAE0";
    ASSERT_TRUE(pty_write(*state, "e", "echo " + melt + melt + melt + " tail").ok());
    ASSERT_TRUE(eventually([&] {
        return snapshot_session(*state, "e")->screen_text.find(" tail") != std::string::npos;
    }));
    // Six left arrows: five pass over " tail" and the sixth passes over the last emoji, so XY
    // lands before the third emoji, as `edited` spells out.
    ASSERT_TRUE(pty_write(*state, "e", "\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[DXY").ok());
    const std::string edited = melt + melt + "XY" + melt + " tail";
    EXPECT_TRUE(eventually([&] {
        return snapshot_session(*state, "e")->screen_text.find("echo " + edited) !=
               std::string::npos;
    })) << snapshot_session(*state, "e")->screen_text;
    // What bash runs: the same line.
    ASSERT_TRUE(pty_write(*state, "e", "\r").ok());
    EXPECT_TRUE(eventually([&] {
        const std::string text = snapshot_session(*state, "e")->screen_text;
        return text.find("\n" + edited) != std::string::npos;
    })) << snapshot_session(*state, "e")->screen_text;
}

TEST_F(ShellLiveTest, ZshPrintsMarkers) {
    shell.emplace("COMSPEC", "/usr/bin/zsh");
    ASSERT_TRUE(
        spawn_terminal(state, "z", "z", std::nullopt, std::nullopt, 24, 80, nullptr, nullptr).ok());
    check_markers("z");
    EXPECT_EQ(read_file(folder() / ".zshrc"), zsh_integration_script(home.path().string()));
}

// The script follows only the executable's file name: "bash" inside a folder named zsh-tools still
// gets bashrc, while "BASH" gets no script, so the match is case-sensitive.
TEST_F(ShellLiveTest, FileNameAloneChoosesTheScript) {
    struct Case {
        const char* name;
        fs::path link;
        bool bashrc, zshrc;
    };
    fs::create_directories(home.path() / "zsh-tools");
    fs::create_directories(home.path() / "caps");
    const Case cases[] = {
        {"bash in a zsh folder", home.path() / "zsh-tools" / "bash", true, false},
        {"capitals", home.path() / "caps" / "BASH", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Removed before each case, so a script's existence reflects only this case.
        fs::remove_all(folder());
        // Each link points at /bin/bash, so bash runs whatever the link is called.
        fs::create_symlink("/bin/bash", c.link);
        shell.emplace("COMSPEC", c.link.string());
        std::string id = "f" + std::to_string(n++);
        auto sink = std::make_shared<test::RecordingSink>();
        ASSERT_TRUE(spawn_terminal(state, id, id, std::string("echo hi$((1+1))"), std::nullopt, 24,
                                   80, sink->sink(), nullptr)
                        .ok());
        // "hi2" appears only once the shell has evaluated $((1+1)).
        ASSERT_TRUE(sink->wait_for_text("hi2")) << c.name;
        EXPECT_EQ(fs::exists(folder() / "bashrc"), c.bashrc) << c.name;
        EXPECT_EQ(fs::exists(folder() / ".zshrc"), c.zshrc) << c.name;
        dismiss_terminal(*state, id);
    }
}

TEST_F(ShellLiveTest, UncreatableFolderStartsPlainShell) {
    // HOME names a regular file, so no folder can be made under it; bash must still start and run
    // the command.
    auto file_home = home.path() / "a-file";
    std::ofstream(file_home) << "x";
    test::ScopedEnv h("HOME", file_home.string());
    shell.emplace("COMSPEC", "/bin/bash");
    auto sink = std::make_shared<test::RecordingSink>();
    ASSERT_TRUE(spawn_terminal(state, "p", "p", std::string("echo plain$((2+3))"), std::nullopt, 24,
                               80, sink->sink(), nullptr)
                    .ok());
    EXPECT_TRUE(sink->wait_for_text("plain5"));
}

} // namespace
} // namespace qv
