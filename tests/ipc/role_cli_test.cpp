// The real quorvane tool, run in a real terminal, talking to a started server over its socket:
// role management, a recruit and a role assignment end to end.

#include "ipc_fixture.hpp"

#include <terminal/commands.hpp>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Runs the real tool inside a real /bin/sh terminal against a started server, so every reply
// passes the socket, the tool's own output texts and the terminal. HOME and TMPDIR both point at
// the scratch folder, and COMSPEC makes spawned terminals run /bin/sh.
TEST(RoleCliThreaded, RoleCommandsRecruitAndAssignFromATerminal) {
    TempDir tmp;
    ScopedEnv home("HOME", tmp.path().string());
    ScopedEnv profile("USERPROFILE", std::nullopt);
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    ScopedEnv shell("COMSPEC", "/bin/sh");
    auto pty = std::make_shared<PtyState>();
    auto notes = NotesInner::load(tmp.path() / "notes");
    auto connections = std::make_shared<ConnectionsState>();
    RecordingCallbacks recorded;
    ::testing::internal::CaptureStdout();
    // Whatever starting the server prints to stdout is captured and thrown away, so it stays out
    // of the test log.
    auto server = start_ipc_server(pty, notes, connections, recorded.callbacks());
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(server) << server.error();
    ASSERT_TRUE((*server)->cli_path()) << "the tool was not copied into the run folder";

    auto scrollback = [&](const std::string& id) {
        auto r = pty_get_scrollback(*pty, id);
        return r ? r->get<std::string>() : std::string();
    };
    // Types the line followed by `; echo M1''`: the typed echo of that line shows `M1''`, and only
    // the shell's own output shows `M1` followed by CR LF. So a match means the whole line has
    // finished running.
    auto run = [&](const std::string& line, const std::string& marker) {
        EXPECT_TRUE(pty_write(*pty, "boss", line + "; echo " + marker + "''\n"));
        return eventually(
            [&] { return scrollback("boss").find(marker + "\r\n") != std::string::npos; });
    };

    SpawnRequest boss;
    boss.terminal_id = "boss";
    boss.name = "Boss";
    // The environment the server gives terminal "boss", so the tool in that shell can reach it;
    // PS1 is added to give the prompt "$ ".
    boss.env = terminal_env(**server, "boss");
    boss.env.push_back({"PS1", "$ "});
    ASSERT_TRUE(spawn_terminal(pty, std::move(boss)));

    ASSERT_TRUE(run("quorvane role create Reviewer 'Check the diff.'", "M1")) << scrollback("boss");
    // Replacing "diff" with "patch" is why the show output checked below reads "Check the patch.".
    ASSERT_TRUE(run("quorvane role edit Reviewer diff patch && quorvane role show Reviewer", "M2"));
    // The padded name ' Vega ' comes out as "Vega" in the lookup below, so recruit names are
    // trimmed.
    ASSERT_TRUE(run("quorvane role write Reviewer 'Review it.' && quorvane role list && "
                    "quorvane recruit ' Vega ' --role Reviewer",
                    "M3"));
    const std::string out = scrollback("boss");
    EXPECT_NE(out.find("Rolle angelegt: Reviewer"), std::string::npos) << out;
    EXPECT_NE(out.find("Rolle Reviewer:\r\nCheck the patch."), std::string::npos) << out;
    EXPECT_NE(out.find("Rolle aktualisiert: Reviewer"), std::string::npos) << out;
    EXPECT_NE(out.find("Verfügbare Rollen:\r\n  - Reviewer"), std::string::npos) << out;
    EXPECT_NE(out.find("Recruit gespawnt: Vega"), std::string::npos) << out;

    auto vega = terminal_id_by_name(*pty, "Vega");
    ASSERT_TRUE(vega);
    const auto events = recorded.take();
    EXPECT_EQ(events,
              (std::vector<std::string>{"sink " + *vega, "added " + *vega + " Vega", "changed"}));
    EXPECT_EQ(connections->list(), (std::vector<ConnectionsState::Pair>{{"boss", *vega}}));

    // Assigning --none restarts Vega under the same id, which asks only for a new sink: no "added"
    // and no "changed" notification.
    ASSERT_TRUE(run("quorvane role assign Vega --none && quorvane role delete Reviewer", "M4"));
    EXPECT_NE(scrollback("boss").find("Recruit umgerollt: Vega"), std::string::npos);
    EXPECT_NE(scrollback("boss").find("Rolle gelöscht: Reviewer"), std::string::npos);
    EXPECT_EQ(terminal_id_by_name(*pty, "Vega"), vega);
    EXPECT_EQ(recorded.take(), (std::vector<std::string>{"sink " + *vega}));

    dismiss_terminal(*pty, "boss");
    dismiss_terminal(*pty, *vega);
}

} // namespace
} // namespace qv::test
