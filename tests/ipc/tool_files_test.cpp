// The real quorvane tool in a real terminal against a started server, over what lies on disk:
// a note read into a file and written back, and a role folder that holds no role.

#include "ipc_fixture.hpp"

#include <roles/role_store.hpp>
#include <support/dismiss_all.hpp>
#include <support/unfit_files.hpp>
#include <terminal/commands.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// A started server and a shell "boss" that runs the tool, in a scratch home.
class ToolInATerminal : public ::testing::Test {
protected:
    void SetUp() override {
        ::testing::internal::CaptureStdout();
        auto server = start_ipc_server(pty, notes, connections, recorded.callbacks());
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(server) << server.error();
        m_server = *server;
        SpawnRequest boss;
        boss.terminal_id = "boss";
        boss.name = "Boss";
        boss.env = terminal_env(*m_server, "boss");
        boss.env.push_back({"PS1", "$ "});
        boss.cwd = tmp.path().string();
        ASSERT_TRUE(spawn_terminal(pty, std::move(boss)));
    }
    void TearDown() override { dismiss_all(*pty); }

    std::string scrollback() {
        auto r = pty_get_scrollback(*pty, "boss");
        return r ? r->get<std::string>() : std::string();
    }
    // Types `line` into the shell and waits for the marker echoed after it.
    bool run(const std::string& line, const std::string& marker) {
        EXPECT_TRUE(pty_write(*pty, "boss", line + "; echo " + marker + "''\n"));
        return eventually([&] { return scrollback().find(marker + "\r\n") != std::string::npos; });
    }

    TempDir tmp;
    ScopedEnv home{"HOME", tmp.path().string()};
    ScopedEnv profile{"USERPROFILE", std::nullopt};
    ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    ScopedEnv shell{"COMSPEC", "/bin/sh"};
    std::shared_ptr<PtyState> pty = std::make_shared<PtyState>();
    std::shared_ptr<NotesInner> notes = NotesInner::load(tmp.path() / "notes");
    std::shared_ptr<ConnectionsState> connections = std::make_shared<ConnectionsState>();
    RecordingCallbacks recorded;

private:
    std::shared_ptr<IpcServer> m_server;
};

// An agent reads a note into a file, edits nothing, writes it back: the note is unchanged,
// though it holds ESC, the two characters "\e" and a final carriage return. On the terminal
// the same note shows escaped.
TEST_F(ToolInATerminal, ANoteReadIntoAFileIsWrittenBackByteForByte) {
    const std::string note = "line \x1b[31mred \x1b[0m and a \\e literal\r";
    ASSERT_TRUE(notes->write("N", note).ok());
    const fs::path file = notes->note_path("N");
    ASSERT_TRUE(run("quorvane note read N > n.txt && quorvane note write N < n.txt && "
                    "quorvane note read N | quorvane note write N && quorvane note read N",
                    "M1"))
        << scrollback();
    const std::string out = scrollback();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\x1b'), 0) << out;
    EXPECT_NE(out.find("line \\e[31mred \\e[0m and a \\e literal\\r\r\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Notiz aktualisiert: N\r\nNotiz aktualisiert: N\r\n"), std::string::npos)
        << "each write is answered: " << out;
    EXPECT_EQ(notes->read("N"), note);
    EXPECT_EQ(what_stands_at(file), what_stands_at(tmp.path() / "n.txt"));
    EXPECT_EQ(what_stands_at(file), "file of " + std::to_string(note.size()) + " bytes: " + note);
}

// One role folder whose role.json is a FIFO once made role list, role show and recruit --role
// fail for every role with "not a regular file".
TEST_F(ToolInATerminal, AFifoRoleFileStopsNoOtherRole) {
    ASSERT_TRUE(create_role("Reviewer", "Check the diff."));
    const auto roles = roles_dir();
    ASSERT_TRUE(roles);
    plant(*roles / "broken" / "role.json", Unfit::Fifo);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(run("quorvane role list && quorvane role show Reviewer && "
                    "quorvane recruit Vega --role Reviewer",
                    "M1"))
        << scrollback();
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string out = scrollback();
    EXPECT_EQ(out.find("not a regular file"), std::string::npos) << out;
    EXPECT_NE(out.find("Verfügbare Rollen:\r\n  - Reviewer\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Rolle Reviewer:\r\nCheck the diff.\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Recruit gespawnt: Vega"), std::string::npos) << out;
    EXPECT_NE(log.find((*roles / "broken" / "role.json").string() +
                       " could not be read (not a regular file)"),
              std::string::npos)
        << log;
    EXPECT_EQ(what_stands_at(*roles / "broken" / "role.json"), "FIFO");
}

} // namespace
} // namespace qv::test
