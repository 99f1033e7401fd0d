// Real pseudo-terminals with small scripted children standing in for the shell.
#include "pty_helpers.hpp"

#include <core/emitter.hpp>
#include <support/scoped_env.hpp>
#include <support/temp_dir.hpp>
#include <terminal/bridge_env.hpp>
#include <terminal/commands.hpp>
#include <terminal/input.hpp>
#include <terminal/pty_writer.hpp>
#include <terminal/screen_text.hpp>
#include <terminal/snapshot.hpp>
#include <terminal/spawn.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <support/dismiss_all.hpp>
#include <sys/wait.h>
#include <tuple>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::has_session;
using test::RecordingSink;

// Returns fixed bridge values for any id. The token is built from the id, so "env1" gives
// "token-env1". cli starts empty, so the tests expect no QUORVANE_CLI. run_dir becomes the front
// of PATH.
class FakeEnvSource : public TerminalEnvSource {
public:
    std::optional<std::filesystem::path> cli;
    std::filesystem::path run_dir = "/run/qv-test";
    TerminalBridgeEnv bridge_env(const std::string& id) override {
        return {"qv-sock", "token-" + id, cli, run_dir};
    }
};

// Each test gets a temporary folder as HOME, no USERPROFILE and a fresh PtyState. dir is declared
// before home because home's initializer reads dir.path().
class PtyTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv home{"HOME", dir.path().string()};
    test::ScopedEnv profile{"USERPROFILE", std::nullopt};
    // This is optional so use_shell can replace it: emplace destroys the previous ScopedEnv before
    // it builds the new one.
    std::optional<test::ScopedEnv> shell;
    std::shared_ptr<PtyState> state = std::make_shared<PtyState>();

    // The tests choose the child program through COMSPEC. A path that cannot be run makes the
    // spawn fail, as ShellThatCannotStartFailsTheSpawn shows.
    void use_shell(const std::filesystem::path& p) { shell.emplace("COMSPEC", p.string()); }
    // Every call rewrites the same child.sh in the test folder and points COMSPEC at it.
    void use_script(const std::string& body) {
        use_shell(test::write_script(dir.path(), "child.sh", body));
    }

    // A failed spawn is recorded as a non-fatal expectation that carries the error text. The sink
    // is still returned.
    std::shared_ptr<RecordingSink> spawn(const std::string& id,
                                         std::optional<std::string> command = std::nullopt,
                                         std::uint16_t rows = 24, std::uint16_t cols = 80) {
        auto sink = std::make_shared<RecordingSink>();
        Status st = spawn_terminal(state, id, "name-" + id, command, std::nullopt, rows, cols,
                                   sink->sink(), nullptr);
        EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
        return sink;
    }

    std::string scrollback(const std::string& id) {
        // value() throws if the lookup failed. The scrollback comes back as a JSON string.
        return pty_get_scrollback(*state, id).value().get<std::string>();
    }

    // Dismisses whatever terminals a test leaves, so no reader or child outlives the fixture's
    // state.
    void TearDown() override { test::dismiss_all(*state); }
};

// The script prints, then blocks on read. Writing a line releases it, and the child's exit must
// then remove the session and announce the end exactly once.
TEST_F(PtyTest, OutputReachesSinkScrollbackAndEndRemovesSession) {
    use_script("printf 'hello\\n'\nread line\nprintf 'got %s\\n' \"$line\"\n");
    auto sink = spawn("t1");
    ASSERT_TRUE(sink->wait_for_text("hello"));
    // The scrollback is filled apart from the sink, so it is polled rather than read once.
    ASSERT_TRUE(eventually([&] { return scrollback("t1").find("hello") != std::string::npos; }));
    EXPECT_EQ(snapshot_session(*state, "t1")->screen_text, "hello");
    // A bare CR finishes the read because the pty keeps its default line discipline, which turns
    // CR into a newline.
    ASSERT_TRUE(pty_write(*state, "t1", "abc\r").ok());
    ASSERT_TRUE(sink->wait_for_end());
    EXPECT_NE(sink->text().find("got abc"), std::string::npos);
    EXPECT_FALSE(has_session(*state, "t1"));
    // A removed session reads like an unknown id: an empty scrollback.
    EXPECT_EQ(scrollback("t1"), "");
    EXPECT_EQ(sink->ends(), 1);
}

// Records how each output event was sent: with the next batch, or at once.
class PacedRecorder : public EventEmitter {
public:
    // Batched output.
    void emit(const std::string& event, const nlohmann::json& payload) override {
        add(event, payload, false);
    }
    // Output sent at once.
    void emit_now(const std::string& event, const nlohmann::json& payload) override {
        add(event, payload, true);
    }
    // Whether output holding `needle` went at once, and how long after `since` it was sent.
    std::optional<std::pair<bool, std::chrono::steady_clock::duration>>
    sent(const std::string& needle, std::chrono::steady_clock::time_point since) {
        std::lock_guard lock(m_mutex);
        // The first recorded send that holds the needle answers, together with whether it was
        // immediate and its delay from since.
        for (auto& [text, now, at] : m_sent)
            if (text.find(needle) != std::string::npos) return std::make_pair(now, at - since);
        return std::nullopt;
    }

private:
    void add(const std::string& event, const nlohmann::json& payload, bool now) {
        // Only pty:output events are kept. Each stores its data text, its immediacy and when it
        // was sent.
        if (event != "pty:output") return;
        std::lock_guard lock(m_mutex);
        m_sent.emplace_back(payload["data"].get<std::string>(), now,
                            std::chrono::steady_clock::now());
    }
    std::mutex m_mutex;
    std::vector<std::tuple<std::string, bool, std::chrono::steady_clock::time_point>> m_sent;
};

TEST_F(PtyTest, OutputRightAfterTheStartOrTheUsersInputGoesAtOnceOtherOutputWithTheBatch) {
    // "later" comes well past the start's window, and nobody typed before it.
    use_script("printf 'ready\\n'\nsleep 0.4\nprintf 'later\\n'\nread line\n"
               "printf 'got %s\\n' \"$line\"\nread line\n");
    auto recorder = std::make_shared<PacedRecorder>();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(spawn_terminal(state, "u1", "u1", std::nullopt, std::nullopt, 24, 80,
                               make_pty_event_sink(recorder), nullptr)
                    .ok());
    ASSERT_TRUE(eventually([&] { return recorder->sent("later", started).has_value(); }));
    EXPECT_FALSE(recorder->sent("later", started)->first); // nobody typed: it waits for company
    auto first = *recorder->sent("ready", started);
    // A machine too busy to start the shell within the window has nothing to say here.
    if (first.second < kAnswerWindow) {
        EXPECT_TRUE(first.first);
    }
    // The time is taken before the write, so the measured delay includes the write itself.
    const auto typed = std::chrono::steady_clock::now();
    ASSERT_TRUE(pty_write(*state, "u1", "abc\r").ok());
    ASSERT_TRUE(eventually([&] { return recorder->sent("got abc", typed).has_value(); }));
    auto answer = *recorder->sent("got abc", typed);
    if (answer.second < kAnswerWindow) {
        EXPECT_TRUE(answer.first);
    }
    // Satisfies the script's last read so the child can finish.
    ASSERT_TRUE(pty_write(*state, "u1", "\r").ok());
}

// The BEL that ends each OSC sequence is not a bell, but the 133;A and 133;B prompt markers still
// count. One bare BEL written afterwards must raise bell_count to exactly 1.
TEST_F(PtyTest, BellsCountOnlyOutsideSequencesMarkersStillCount) {
    // A shell-integration prompt with a window title, ended by BEL each, then a real bell.
    use_script("printf '\\033]0;title\\007\\033]133;A\\007$ \\033]133;B\\007'\n"
               "printf 'ready\\n'\nread line\nprintf '\\007done\\n'\nread line\n");
    auto sink = spawn("b1");
    ASSERT_TRUE(sink->wait_for_text("ready"));
    // The snapshot can lag behind the sink, so it is polled until a marker is seen.
    ASSERT_TRUE(eventually([&] { return snapshot_session(*state, "b1")->marker_count > 0; }));
    auto snap = snapshot_session(*state, "b1");
    EXPECT_EQ(snap->bell_count, 0u);
    EXPECT_EQ(snap->last_marker, OscMarker::B);
    // Releases the first read, and the script then prints a bare BEL followed by "done".
    ASSERT_TRUE(pty_write(*state, "b1", "\r").ok());
    ASSERT_TRUE(sink->wait_for_text("done"));
    ASSERT_TRUE(eventually([&] { return snapshot_session(*state, "b1")->bell_count == 1; }));
}

// Each way the shell can fail to start must fail the spawn with the system's error text, leave no
// session and never call the sink's end.
TEST_F(PtyTest, ShellThatCannotStartFailsTheSpawn) {
    struct Case {
        std::string shell;
        std::string error;
    };
    // A regular file without the execute bit.
    auto not_exec = dir.path() / "plain.txt";
    std::ofstream(not_exec) << "x";
    const Case cases[] = {
        {"/nonexistent/shell", "No such file or directory"},
        {not_exec.string(), "Permission denied"},
        {"no-such-shell-name", "No such file or directory"},
    };
    for (const Case& c : cases) {
        // The id "bad" can be reused in every case because a failed spawn leaves no session
        // behind.
        use_shell(c.shell);
        auto sink = std::make_shared<RecordingSink>();
        Status st = spawn_terminal(state, "bad", "bad", std::nullopt, std::nullopt, 24, 80,
                                   sink->sink(), nullptr);
        ASSERT_FALSE(st.ok()) << c.shell;
        EXPECT_EQ(st.error(), c.error) << c.shell;
        EXPECT_FALSE(has_session(*state, "bad"));
        EXPECT_EQ(sink->ends(), 0);
    }
}

TEST_F(PtyTest, EnvironmentWorkingFolderAndDescriptors) {
    // ${QUORVANE_CLI-none} prints "none" only when the variable is unset. The fd listing shows the
    // targets of the child's open descriptors.
    use_script("printf '<%s|%s|%s|%s|%s|%s>\\n' \"$TERM\" \"$TERM_PROGRAM\" \"$QUORVANE_SOCKET\" "
               "\"$QUORVANE_TOKEN\" \"$QUORVANE_TERMINAL_ID\" \"${QUORVANE_CLI-none}\"\n"
               "printf 'path<%s>\\n' \"$PATH\"\n"
               "printf 'cwd<%s>\\n' \"$(pwd)\"\n"
               "printf 'fds<%s>\\n' \"$(ls -l /proc/$$/fd | tr '\\n' ' ')\"\n");
    FakeEnvSource source;
    auto work = dir.path() / "work";
    std::filesystem::create_directories(work);
    auto sink = std::make_shared<RecordingSink>();
    ASSERT_TRUE(spawn_terminal(state, "env1", "n", std::nullopt, work.string(), 24, 80,
                               sink->sink(), &source)
                    .ok());
    ASSERT_TRUE(sink->wait_for_end());
    std::string out = sink->text();
    // The TERM and TERM_PROGRAM values are expected from the spawn, and the last four fields come
    // from FakeEnvSource for id "env1".
    EXPECT_NE(out.find("<xterm-256color|Quorvane|qv-sock|token-env1|env1|none>"), std::string::npos)
        << out;
    // The PATH must start with run_dir followed by a colon.
    EXPECT_NE(out.find("path</run/qv-test:"), std::string::npos) << out;
    EXPECT_NE(out.find("cwd<" + work.string() + ">"), std::string::npos) << out;
    // Nothing the program opens leaks into the shell: no pty master, no wake-up descriptor.
    EXPECT_NE(out.find("fds<"), std::string::npos) << out;
    EXPECT_EQ(out.find("ptmx"), std::string::npos) << out;
    EXPECT_EQ(out.find("eventfd"), std::string::npos) << out;
}

// The order of the pairs is checked: socket, terminal id, token, then PATH last. Only the key of
// the id entry is checked.
TEST_F(PtyTest, TerminalEnvPairs) {
    FakeEnvSource source;
    test::ScopedEnv path("PATH", "/a:/b");
    EnvList env = terminal_env(source, "id7");
    ASSERT_EQ(env.size(), 4u);
    EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"QUORVANE_SOCKET", "qv-sock"}));
    EXPECT_EQ(env[1].first, "QUORVANE_TERMINAL_ID");
    EXPECT_EQ(env[2], (std::pair<std::string, std::string>{"QUORVANE_TOKEN", "token-id7"}));
    // run_dir is put before the inherited PATH: "/run/qv-test" + ":" + "/a:/b".
    EXPECT_EQ(env[3], (std::pair<std::string, std::string>{"PATH", "/run/qv-test:/a:/b"}));
    source.cli = "/run/qv-test/quorvane";
    env = terminal_env(source, "id7");
    // Setting cli adds QUORVANE_CLI at index 3, ahead of PATH, which brings the count to 5.
    ASSERT_EQ(env.size(), 5u);
    EXPECT_EQ(env[3],
              (std::pair<std::string, std::string>{"QUORVANE_CLI", "/run/qv-test/quorvane"}));
    // Without a source there are no variables at all.
    EXPECT_TRUE(terminal_env(nullptr, "x").empty());
}

TEST_F(PtyTest, WorkingFolderFallsBackToUserProfileThenHome) {
    use_script("printf 'cwd<%s>\\n' \"$(pwd)\"\n");
    auto up = dir.path() / "profile";
    std::filesystem::create_directories(up);
    {
        test::ScopedEnv p("USERPROFILE", up.string());
        // An empty HOME is passed over, so the fallback lands on USERPROFILE.
        test::ScopedEnv h("HOME", "");
        auto sink = std::make_shared<RecordingSink>();
        // No working folder is given here, so the fallback chooses one.
        ASSERT_TRUE(pty_spawn(state, nullptr, "w1", "w1", 24, 80, std::nullopt, sink->sink()).ok());
        ASSERT_TRUE(sink->wait_for_end());
        EXPECT_NE(sink->text().find("cwd<" + up.string() + ">"), std::string::npos) << sink->text();
    }
    auto sink = std::make_shared<RecordingSink>();
    // The folder asked for does not exist. USERPROFILE is unset by the fixture, so HOME, the test
    // folder, is used.
    ASSERT_TRUE(spawn_terminal(state, "w2", "w2", std::nullopt, std::string("/no/such/dir"), 24, 80,
                               sink->sink(), nullptr)
                    .ok());
    ASSERT_TRUE(sink->wait_for_end());
    EXPECT_NE(sink->text().find("cwd<" + dir.path().string() + ">"), std::string::npos)
        << sink->text();
}

// Records the exact bytes the terminal receives: raw mode, no echo.
constexpr const char* kRecorder = "stty raw -echo\nprintf 'ready\\n'\n"
                                  "dd bs=1 count=$N 2>/dev/null | od -An -tx1 | tr -d ' \\n'\n"
                                  "printf '|end\\n'\n";

// In raw mode dd reads exactly $N bytes and od prints them in hex, so no line discipline can
// translate them. For example, "ab\r" arrives as 61 62 0d with the CR untouched.
TEST_F(PtyTest, InputBytesArriveExactly) {
    struct Case {
        const char* name;
        std::string data;
        std::string hex;
    };
    const Case cases[] = {
        {"letters and CR", "ab\r", "61620d"},
        {"non-ASCII as UTF-8", "\xC3\xA9", "c3a9"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // N is set before the spawn so the child inherits the byte count for this case.
        test::ScopedEnv count("N", std::to_string(c.data.size()));
        use_script(kRecorder);
        std::string id = "in" + std::to_string(n++);
        auto sink = spawn(id);
        ASSERT_TRUE(sink->wait_for_text("ready")) << c.name;
        // An empty write must succeed and add no byte, or dd's count would end on the wrong bytes.
        ASSERT_TRUE(pty_write(*state, id, "").ok());
        ASSERT_TRUE(pty_write(*state, id, c.data).ok());
        ASSERT_TRUE(sink->wait_for_text("|end")) << c.name << ": " << sink->text();
        EXPECT_NE(sink->text().find(c.hex + "|end"), std::string::npos)
            << c.name << ": " << sink->text();
    }
}

TEST_F(PtyTest, StartCommandIsTypedWithLineFeed) {
    struct Case {
        std::optional<std::string> command;
        std::string hex;
    };
    // An empty command is still typed as a line feed ("0a"). "go" becomes 67 6f 0a.
    const Case cases[] = {{std::string(""), "0a"}, {std::string("go"), "676f0a"}};
    int n = 0;
    for (const Case& c : cases) {
        // Each byte is two hex digits, so "676f0a" gives 6/2 = 3 bytes.
        test::ScopedEnv count("N", std::to_string(c.hex.size() / 2));
        // Without stty raw the line feed completes the line and hands it to dd.
        use_script("dd bs=1 count=$N 2>/dev/null | od -An -tx1 | tr -d ' \\n'\nprintf '|end\\n'\n");
        std::string id = "cmd" + std::to_string(n++);
        auto sink = spawn(id, c.command);
        ASSERT_TRUE(sink->wait_for_text("|end")) << sink->text();
        EXPECT_NE(sink->text().find(c.hex + "|end"), std::string::npos) << sink->text();
    }
    // Without a start command nothing is typed: the child sees end of input at once.
    use_script(
        "stty -icanon min 0 time 1\nif dd bs=1 count=1 2>/dev/null | od -An -tx1 | grep -q .; "
        "then echo typed; else echo nothing; fi\n");
    // With -icanon min 0 time 1, a read with no byte returns empty after 0.1 s, so the script
    // prints "nothing".
    auto sink = spawn("cmd-none");
    ASSERT_TRUE(sink->wait_for_end());
    EXPECT_NE(sink->text().find("nothing"), std::string::npos) << sink->text();
}

// A recruit's start command waits for its node's first size: that resize types it, once, and it
// runs at that size; without a resize it is typed when the wait is over, or before any input.
TEST_F(PtyTest, HeldStartCommandRunsAtTheFirstSize) {
    // Every line read is printed with the size the pty has at that moment.
    use_script("while read -r line; do printf '%s at %s\\n' \"$line\" \"$(stty size)\"; done\n");
    // Spawns with the start command "go", held for up to `wait` until the first size arrives.
    const auto start = [&](const std::string& id, std::chrono::milliseconds wait) {
        auto sink = std::make_shared<RecordingSink>();
        SpawnRequest req;
        req.terminal_id = id;
        req.name = id;
        req.command = "go";
        req.sink = sink->sink();
        req.command_waits_for_size = wait;
        EXPECT_TRUE(spawn_terminal(state, std::move(req)).ok());
        return sink;
    };
    // Longer than any run of the test: only the resize can have typed it.
    auto resized = start("held-resized", 10min);
    // This first resize must type "go", and the command runs at 17 by 61.
    ASSERT_TRUE(pty_resize(*state, "held-resized", 17, 61).ok());
    ASSERT_TRUE(resized->wait_for_text("go at 17 61")) << resized->text();
    // A later resize must not type the command again. The check on the next lines looks for a
    // second "go at" after the first.
    ASSERT_TRUE(pty_resize(*state, "held-resized", 30, 100).ok());
    ASSERT_TRUE(pty_write(*state, "held-resized", "after\n").ok());
    ASSERT_TRUE(resized->wait_for_text("after at 30 100")) << resized->text();
    const std::string text = resized->text();
    EXPECT_EQ(text.find("go at", text.find("go at") + 1), std::string::npos) << text;

    // With no resize, the command is typed when the 50 ms wait ends, at 24 by 80.
    auto waited = start("held-waited", 50ms);
    ASSERT_TRUE(waited->wait_for_text("go at 24 80")) << waited->text();

    // Input that comes before the first size goes after the start command.
    auto typed = start("held-typed", 10min);
    // Input that arrives before any size releases the held command first, so "go" runs before
    // "asked".
    ASSERT_TRUE(write_terminal_input(*state, "held-typed", "asked\n").ok());
    ASSERT_TRUE(typed->wait_for_text("asked at 24 80")) << typed->text();
    EXPECT_LT(typed->text().find("go at 24 80"), typed->text().find("asked at 24 80"));
}

// The serial names one start of a terminal. With N=3, only "hi" and "\r" may reach dd, so the hex
// read back is 68690d.
TEST_F(PtyTest, AskWriteIsSynchronousAndReportsGoneTerminals) {
    test::ScopedEnv count("N", "3");
    use_script(kRecorder);
    auto sink = spawn("ask");
    ASSERT_TRUE(sink->wait_for_text("ready"));
    // Bytes for one start of the terminal: another start under the id takes none of them.
    const auto serial = snapshot_session(*state, "ask").value().serial;
    // "x" is aimed at a start that does not exist and must not reach the child, or dd's three
    // bytes would be wrong.
    EXPECT_EQ(write_terminal_input(*state, "ask", "x", serial + 1).kind,
              InputWriteResult::Kind::NoTerminal);
    EXPECT_FALSE(marked_screen_text_of(*state, "ask", serial + 1));
    EXPECT_TRUE(marked_screen_text_of(*state, "ask", serial));
    EXPECT_TRUE(write_terminal_input(*state, "ask", "hi", serial).ok());
    // Without a serial, the write goes to the current start.
    EXPECT_TRUE(write_terminal_input(*state, "ask", "\r").ok());
    ASSERT_TRUE(sink->wait_for_text("68690d|end")) << sink->text();
    // An unknown id is reported as NoTerminal, while pty_write treats it as a no-op.
    EXPECT_EQ(write_terminal_input(*state, "nobody", "x").kind, InputWriteResult::Kind::NoTerminal);
}

// Every pty_* call on an unknown id succeeds and does nothing. Removal and detaching report that
// there was nothing there.
TEST_F(PtyTest, UnknownIdsAreNoOps) {
    EXPECT_TRUE(pty_write(*state, "none", "x").ok());
    EXPECT_TRUE(pty_resize(*state, "none", 10, 10).ok());
    EXPECT_TRUE(pty_kill(*state, "none").ok());
    EXPECT_EQ(pty_get_scrollback(*state, "none").value(), "");
    EXPECT_FALSE(remove_terminal(*state, "none"));
    EXPECT_FALSE(detach_for_respawn(*state, "none").has_value());
}

TEST_F(PtyTest, KillTwiceEndsTheShellAndReapsIt) {
    // Because of exec, the child's process id is the sleep itself.
    use_script("printf 'up\\n'\nexec sleep 30\n");
    auto sink = spawn("k");
    ASSERT_TRUE(sink->wait_for_text("up"));
    EXPECT_EQ(scrollback("k"), "up\r\n");
    // The process id is read while the temporary guard holds the lock.
    int pid = state->lock().find("k")->child;
    EXPECT_TRUE(pty_kill(*state, "k").ok());
    // A second kill of the same id must also succeed.
    EXPECT_TRUE(pty_kill(*state, "k").ok());
    ASSERT_TRUE(sink->wait_for_end());
    EXPECT_FALSE(has_session(*state, "k"));
    // Reaped: no zombie is left for this process id.
    EXPECT_TRUE(
        eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }));
}

// True once `pid` has ended: no such process, or only its zombie waiting for a reaper.
bool process_gone(int pid) {
    // In /proc/<pid>/stat the state letter follows ") ". The command name can itself hold
    // parentheses, so the last ')' is used. For example, "123 (sleep) Z" has 'Z' two places after
    // it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // If the stat file cannot be read, the process is counted as gone.
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Parses the number after "label ", so "stray 4321" gives 4321, and -1 means the label is absent.
// atoi returns 0 when no digits follow, so callers wait for a value above 0.
int pid_after(const std::string& text, const std::string& label) {
    auto at = text.find(label + " ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size() + 1);
}

// A background job that ignores the hang-up kept the pty open: the killed shell stayed a zombie,
// its session stayed listed and the job lived on. Killing ends every process of the terminal's
// session, whichever group it is in; one that left the session loses the pty after the grace.
TEST_F(PtyTest, KillEndsStraysThatIgnoreTheHangUp) {
    // Because of exec, the printed $! is the process id of the sleep that ignores SIGHUP.
    const std::string stray = "(trap '' HUP; exec sleep 1000) & echo \"stray $!\"\n";
    struct Case {
        const char* label;
        std::string script;
        bool dismiss;
        bool escapes; // left the session: lives on, but no longer holds the terminal
    } cases[] = {
        {"a job in the shell's group", stray, false, false},
        {"a job in a group of its own", "set -m\n" + stray, false, false},
        {"dismissed", "set -m\n" + stray, true, false},
        {"a process that left the session",
         "setsid sh -c 'trap \"\" HUP; echo \"stray $$\"; exec sleep 1000' &\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The endless loop keeps the shell alive until it is killed or dismissed.
        use_script(c.script + "echo up\nwhile :; do sleep 1; done\n");
        auto sink = spawn("s");
        ASSERT_TRUE(sink->wait_for_text("up"));
        ASSERT_TRUE(eventually([&] { return pid_after(sink->text(), "stray") > 0; }));
        const int pid = pid_after(sink->text(), "stray");
        // Dismissal has no grace argument. Killing waits 200 ms before it goes further.
        if (c.dismiss)
            ASSERT_TRUE(dismiss_terminal(*state, "s"));
        else
            kill_terminal(*state, "s", 200ms);
        EXPECT_TRUE(sink->wait_for_end(30s));
        EXPECT_EQ(sink->ends(), 1);
        EXPECT_FALSE(has_session(*state, "s"));
        if (c.escapes) {
            // A process that escaped must still be running after the end, and the test then kills
            // it itself.
            EXPECT_FALSE(process_gone(pid));
            ::kill(pid, SIGKILL);
        } else {
            // This passes once the process has ended or is only a zombie.
            EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 30s));
        }
    }
}

// Spawning an id that is already running succeeds but starts nothing: the second sink gets no
// output and no end.
TEST_F(PtyTest, SecondSpawnOfRunningIdIsANoOp) {
    use_script("printf 'first\\n'\nexec sleep 30\n");
    auto first = spawn("dup");
    ASSERT_TRUE(first->wait_for_text("first"));
    auto second = spawn("dup");
    // Gives a stray second child time to print, if one had been started.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(second->text(), "");
    EXPECT_EQ(state->lock().find("dup")->name, "name-dup");
    ASSERT_TRUE(dismiss_terminal(*state, "dup"));
    ASSERT_TRUE(first->wait_for_end());
    EXPECT_EQ(second->ends(), 0);
}

TEST_F(PtyTest, ResizeGivesPtyTheSizeAskedAndClampsTheScreen) {
    use_script("stty raw -echo\nprintf 'ready\\n'\nwhile :; do dd bs=1 count=1 >/dev/null 2>&1; "
               "printf 'size<%s>\\n' \"$(stty size)\"; done\n");
    auto sink = spawn("rs");
    ASSERT_TRUE(sink->wait_for_text("ready"));
    struct Case {
        std::uint16_t rows, cols;
        int screen_rows, screen_cols;
    };
    const Case cases[] = {
        {40, 132, 40, 132}, {0, 0, 1, 1}, {65535, 65535, kMaxScreenRows, kMaxScreenCols}};
    for (const Case& c : cases) {
        ASSERT_TRUE(pty_resize(*state, "rs", c.rows, c.cols).ok());
        {
            auto guard = state->lock();
            EXPECT_EQ(guard.find("rs")->screen->rows(), c.screen_rows);
            EXPECT_EQ(guard.find("rs")->screen->cols(), c.screen_cols);
        }
        // One byte wakes dd in raw mode, and the loop then prints the pty's size.
        ASSERT_TRUE(pty_write(*state, "rs", "x").ok());
        std::string want = "size<" + std::to_string(c.rows) + " " + std::to_string(c.cols) + ">";
        EXPECT_TRUE(sink->wait_for_text(want)) << sink->text();
    }
}

TEST_F(PtyTest, RespawnUnderSameIdIsNotAnnouncedAsEnded) {
    use_script("while :; do echo old; sleep 0.01; done\n");
    auto old_sink = spawn("r");
    ASSERT_TRUE(old_sink->wait_for_text("old"));
    // Detaching removes the session but holds back its end until the hold learns how the re-spawn
    // went.
    auto detached = detach_for_respawn(*state, "r");
    ASSERT_TRUE(detached.has_value());
    EXPECT_EQ(detached->name, "name-r");
    EXPECT_FALSE(has_session(*state, "r"));

    use_script("printf 'new\\n'\nexec sleep 30\n");
    auto new_sink = spawn("r", detached->command);
    // Marks the re-spawn as done, so the old sink is never told that output ended.
    detached->hold.respawned();
    ASSERT_TRUE(new_sink->wait_for_text("new"));
    // Gives the old reader time to deliver any late output or end.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(old_sink->ends(), 0);
    EXPECT_TRUE(has_session(*state, "r"));
    // The old reader never fed the new session.
    EXPECT_EQ(scrollback("r").find("old"), std::string::npos);
    ASSERT_TRUE(dismiss_terminal(*state, "r"));
    EXPECT_TRUE(new_sink->wait_for_end());
    EXPECT_EQ(old_sink->ends(), 0);
}

// When the hold goes away without respawned(), the old sink gets its end, exactly once.
TEST_F(PtyTest, FailedRespawnStillAnnouncesTheEnd) {
    use_script("printf 'up\\n'\nexec sleep 30\n");
    auto sink = spawn("f");
    ASSERT_TRUE(sink->wait_for_text("up"));
    {
        auto detached = detach_for_respawn(*state, "f");
        ASSERT_TRUE(detached.has_value());
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(sink->ends(), 0); // held while the re-spawn is tried
        use_shell("/nonexistent/shell");
        // The re-spawn fails because COMSPEC now names a path that does not exist.
        EXPECT_FALSE(spawn_terminal(state, "f", detached->name, detached->command, std::nullopt, 24,
                                    80, nullptr, nullptr)
                         .ok());
    } // the hold goes without respawned()
    EXPECT_TRUE(sink->wait_for_end());
    EXPECT_EQ(sink->ends(), 1);
}

TEST_F(PtyTest, DismissAnnouncesTheEnd) {
    use_script("printf 'up\\n'\nexec sleep 30\n");
    auto sink = spawn("d");
    ASSERT_TRUE(sink->wait_for_text("up"));
    EXPECT_TRUE(dismiss_terminal(*state, "d"));
    EXPECT_TRUE(sink->wait_for_end());
    EXPECT_FALSE(has_session(*state, "d"));
}

// SGR 90 grey text appears bare in screen_text and wrapped in ⟦ ⟧ in the marked text. Name lookup
// needs an exact match, so "name-" finds nothing.
TEST_F(PtyTest, NamesAndSnapshots) {
    use_script("printf '\\033[90mgrey\\033[0m text\\n'\nexec sleep 30\n");
    auto a = spawn("a");
    ASSERT_TRUE(a->wait_for_text("text"));
    ASSERT_TRUE(
        eventually([&] { return snapshot_session(*state, "a")->screen_text == "grey text"; }));
    EXPECT_EQ(terminal_id_by_name(*state, "name-a"), std::optional<std::string>("a"));
    EXPECT_EQ(terminal_id_by_name(*state, "name-"), std::nullopt);
    EXPECT_EQ(marked_screen_text_of(*state, "a"),
              std::optional<std::string>("\u27e6grey\u27e7 text"));
    EXPECT_EQ(marked_screen_text_of(*state, "zz"), std::nullopt);
}

// A 1 MiB write to a child that never reads fills the pty. pty_write must still return at once,
// and the other terminal must keep producing output.
TEST_F(PtyTest, ThreadedPageWriteNeverBlocksAndOtherTerminalsKeepMoving) {
    // One terminal never reads its input; another keeps printing.
    use_script("stty raw -echo\nprintf 'ready\\n'\nexec sleep 30\n");
    auto stuck = spawn("stuck");
    ASSERT_TRUE(stuck->wait_for_text("ready"));
    use_script("i=0\nwhile :; do i=$((i+1)); echo \"n$i\"; done\n");
    auto busy = spawn("busy");
    ASSERT_TRUE(busy->wait_for_text("n100"));

    std::string big(1 << 20, 'x');
    ASSERT_TRUE(pty_write(*state, "stuck", big).ok());
    // The second write waits behind the first one, which has not finished.
    ASSERT_TRUE(pty_write(*state, "stuck", "more").ok()); // queued behind the first

    // The other terminal's scrollback keeps changing and the table answers.
    std::string before = scrollback("busy");
    EXPECT_TRUE(eventually([&] { return scrollback("busy") != before; }));
    EXPECT_TRUE(has_session(*state, "stuck"));
    // Resizing works even while a write is stuck.
    EXPECT_TRUE(pty_resize(*state, "stuck", 30, 90).ok());

    // Releasing the stuck terminal ends its writer too.
    EXPECT_TRUE(dismiss_terminal(*state, "stuck"));
    EXPECT_TRUE(stuck->wait_for_end());
}

// A write left unfinished by dismissal makes later enqueues fail with "terminal closed".
TEST_F(PtyTest, QueuedWriteErrorIsReportedByTheNextWrite) {
    use_script("stty raw -echo\nprintf 'ready\\n'\nexec sleep 30\n");
    auto sink = spawn("qe");
    ASSERT_TRUE(sink->wait_for_text("ready"));
    // Holding the shared_ptr keeps the writer alive after its session is gone.
    std::shared_ptr<PtyWriter> writer = state->lock().find("qe")->writer;
    ASSERT_TRUE(pty_write(*state, "qe", std::string(1 << 20, 'y')).ok());
    ASSERT_TRUE(dismiss_terminal(*state, "qe")); // the queued write can no longer finish
    ASSERT_TRUE(sink->wait_for_end());
    EXPECT_TRUE(eventually([&] {
        // An empty enqueue is used only to read back the error.
        Status st = writer->enqueue("");
        return !st.ok() && st.error() == "terminal closed";
    }));
}

} // namespace
} // namespace qv
