// A started server as the app runs it: the real tool inside real terminals, and clients that
// misbehave in numbers. Threaded.

#include "ipc_fixture.hpp"

#include <terminal/input.hpp>

#include <support/file_contents.hpp>
#include <support/run_process.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::size_t entries_in(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (auto* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

struct StartedServer {
    TempDir tmp;
    std::shared_ptr<PtyState> pty = std::make_shared<PtyState>();
    std::shared_ptr<NotesInner> notes = NotesInner::load(tmp.path() / "notes");
    std::shared_ptr<ConnectionsState> connections = std::make_shared<ConnectionsState>();
    RecordingCallbacks recorded;
    std::shared_ptr<IpcServer> server;

    // "t1" is listed as a running terminal without a shell, for raw requests in its name.
    explicit StartedServer(IpcLimits limits = {}) {
        ScopedEnv tmpdir("TMPDIR", tmp.path().string());
        ScopedEnv src("QUORVANE_CLI_SRC", std::string(QV_BINARY_DIR) + "/quorvane");
        ::testing::internal::CaptureStdout();
        auto s = start_ipc_server(pty, notes, connections, recorded.callbacks(), limits);
        ::testing::internal::GetCapturedStdout();
        if (s) server = *s;
        add_quiet_session(*pty, "t1");
    }
    ~StartedServer() {
        std::vector<std::string> ids;
        {
            auto guard = pty->lock();
            for (const auto& [id, s] : guard.map())
                ids.push_back(id);
        }
        for (const auto& id : ids)
            dismiss_terminal(*pty, id);
    }

    // A real shell "Bob" under "tb", at its first prompt, roped to "t1".
    bool spawn_bob_roped_to_t1() {
        ScopedEnv shell("COMSPEC", "/bin/sh");
        SpawnRequest bob;
        bob.terminal_id = "tb";
        bob.name = "Bob";
        bob.env = {{"PS1", "$ "}, {"ENV", ""}};
        if (!spawn_terminal(pty, std::move(bob))) return false;
        connections->add("t1", "tb");
        return eventually([&] {
            auto shown = snapshot_session(*pty, "tb");
            return shown && shown->screen_text == "$";
        });
    }

    std::string debug_line(const std::string& id) { return debug_line(id, token_of(*pty, id)); }
    static std::string debug_line(const std::string& id, const std::string& token) {
        return "{\"command\":\"debug\",\"terminalId\":\"" + id + "\",\"token\":\"" + token +
               "\"}\n";
    }
};

std::string screen_of(PtyState& pty, const std::string& id) {
    auto s = snapshot_session(pty, id);
    return s ? s->screen_text : std::string();
}

// A line that ends in "echo rc=$?" has printed its status. Screen text trims trailing blanks,
// so the line after "rc=" is whole only once the next prompt is drawn below it: wait for that
// line feed.
bool shows_exit_status(PtyState& pty, const std::string& id) {
    return eventually(
        [&] {
            const std::string screen = screen_of(pty, id);
            const auto rc = screen.find("\nrc=");
            return rc != std::string::npos && screen.find('\n', rc + 1) != std::string::npos;
        },
        60s);
}

TEST(Served, TwoRopedShellsAskEachOtherThroughTheTool) {
    StartedServer s;
    ASSERT_TRUE(s.server);
    ASSERT_TRUE(s.server->cli_path());
    ScopedEnv shell("COMSPEC", "/bin/sh");
    ScopedEnv ps1("PS1", "$ ");
    for (auto [id, name] : {std::pair{"ta", "Alice"}, std::pair{"tb", "Bob"}}) {
        ASSERT_TRUE(spawn_terminal(s.pty, id, name, std::nullopt, s.tmp.path().string(), 24, 100,
                                   {}, s.server.get()));
        ASSERT_TRUE(eventually([&] { return screen_of(*s.pty, id) == "$"; })) << id;
    }
    s.connections->add("ta", "tb");

    // The tool comes from the run folder, first on PATH; it finds the bridge by itself.
    const std::string line =
        "command -v quorvane; quorvane list; quorvane ask Bob 'echo e2e-answer'; echo rc=$?\r";
    ASSERT_TRUE(write_terminal_input(*s.pty, "ta", line).ok());
    ASSERT_TRUE(shows_exit_status(*s.pty, "ta")) << screen_of(*s.pty, "ta");
    const std::string alice = screen_of(*s.pty, "ta");
    EXPECT_NE(alice.find("\n" + s.server->cli_path()->string() + "\n"), std::string::npos) << alice;
    EXPECT_NE(alice.find("Verbundene Agenten:\n  - Bob\n"), std::string::npos) << alice;
    EXPECT_NE(alice.find("\n$ echo e2e-answer\ne2e-answer\n$\nrc=0\n"), std::string::npos) << alice;
    EXPECT_EQ(screen_of(*s.pty, "tb"), "$ echo e2e-answer\ne2e-answer\n$");
}

// The target ends while the tool's ask watches it: the tool fails with the reason, where it
// once printed "(keine Ausgabe)" and ended with status 0.
TEST(Served, AnAskWhoseTargetEndsFailsThroughTheTool) {
    StartedServer s;
    ASSERT_TRUE(s.server);
    ScopedEnv shell("COMSPEC", "/bin/sh");
    ScopedEnv ps1("PS1", "$ ");
    for (auto [id, name] : {std::pair{"ta", "Alice"}, std::pair{"tb", "Bob"}}) {
        ASSERT_TRUE(spawn_terminal(s.pty, id, name, std::nullopt, s.tmp.path().string(), 24, 100,
                                   {}, s.server.get()));
        ASSERT_TRUE(eventually([&] { return screen_of(*s.pty, id) == "$"; })) << id;
    }
    s.connections->add("ta", "tb");
    ASSERT_TRUE(write_terminal_input(*s.pty, "ta", "quorvane ask Bob exit; echo rc=$?\r").ok());
    ASSERT_TRUE(shows_exit_status(*s.pty, "ta")) << screen_of(*s.pty, "ta");
    const std::string alice = screen_of(*s.pty, "ta");
    EXPECT_NE(alice.find("\nquorvane: 'Bob' ended while the ask watched for its answer\nrc=1\n"),
              std::string::npos)
        << alice;
}

// A process left behind by a killed terminal once went on writing notes and recruiting in
// its name, and again once the id was started anew ("restart"). Every spawn hands its shell a
// token of its own; a token is refused while no session runs under its id, and for good once
// another spawn has taken the id.
TEST(Served, EachSpawnHasATokenOfItsOwn) {
    StartedServer s;
    ASSERT_TRUE(s.server);
    ASSERT_TRUE(s.server->cli_path());
    ScopedEnv shell("COMSPEC", "/bin/sh");
    ScopedEnv ps1("PS1", "$ ");
    const std::string ok = "{\"ok\":true,\"result\":{\"connection\":\"OK\",\"terminalId\":"
                           "\"tk\"}}\n";
    const std::string unauthorized = "{\"error\":\"unauthorized\",\"ok\":false}\n";
    const fs::path dir = s.tmp.path();
    auto spawn = [&] {
        return spawn_terminal(s.pty, "tk", "K", std::nullopt, dir.string(), 24, 100, {},
                              s.server.get());
    };
    // The token as the shell holds it in its environment.
    auto shell_token = [&] {
        const auto at = [&] { return screen_of(*s.pty, "tk").find("tok=["); };
        if (!eventually([&] { return at() != std::string::npos; })) return std::string();
        return screen_of(*s.pty, "tk").substr(at() + 5, 36);
    };
    auto ask = [&](const std::string& token) {
        return raw_exchange(s.server->pipe_name(), StartedServer::debug_line("tk", token)).reply;
    };

    ASSERT_TRUE(spawn());
    ASSERT_TRUE(
        write_terminal_input(*s.pty, "tk", "printf 'to''k=[%s]\\n' \"$QUORVANE_TOKEN\"\r").ok());
    const std::string first = shell_token();
    ASSERT_EQ(first.size(), 36u) << screen_of(*s.pty, "tk");
    EXPECT_EQ(ask(first), ok);
    // A process that leaves the terminal's session survives the kill; it acts only when told.
    ASSERT_TRUE(write_terminal_input(*s.pty, "tk",
                                     "setsid sh -c 'touch started; i=0; while [ ! -e go ] && "
                                     "[ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; quorvane "
                                     "note write Stolen pwned >escaped.txt 2>&1' &\r")
                    .ok());
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "started"); }, 30s));
    kill_terminal(*s.pty, "tk");
    ASSERT_TRUE(eventually([&] { return !has_session(*s.pty, "tk"); }, 30s));
    EXPECT_EQ(ask(first), unauthorized);

    ASSERT_TRUE(spawn()); // as "restart" does: the same id again
    ASSERT_TRUE(
        write_terminal_input(*s.pty, "tk", "printf 'to''k=[%s]\\n' \"$QUORVANE_TOKEN\"\r").ok());
    const std::string second = shell_token();
    ASSERT_EQ(second.size(), 36u) << screen_of(*s.pty, "tk");
    EXPECT_NE(second, first);
    EXPECT_EQ(ask(second), ok);
    EXPECT_EQ(ask(first), unauthorized);

    std::ofstream(dir / "go").put('\n');
    ASSERT_TRUE(eventually(
        [&] { return read_file(dir / "escaped.txt").find('\n') != std::string::npos; }, 30s));
    EXPECT_EQ(read_file(dir / "escaped.txt"), "quorvane: unauthorized\n");
    EXPECT_FALSE(s.notes->read("Stolen"));

    // A spawn of an id that already runs starts nothing, and the running shell keeps its token.
    ASSERT_TRUE(spawn());
    EXPECT_EQ(ask(second), ok);
    dismiss_terminal(*s.pty, "tk");
    ASSERT_TRUE(eventually([&] { return !has_session(*s.pty, "tk"); }, 30s));
    EXPECT_EQ(ask(second), unauthorized);
}

int connect_raw(const std::string& name) {
    auto addr = wire::abstract_address(name);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr->addr), addr->len), 0);
    return fd;
}

// Whatever the server writes before it closes.
std::string rest_of(int fd) {
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
}

const std::string kTooMany = "{\"error\":\"too many connections\",\"ok\":false}\n";

std::string ok_debug_reply(const std::string& id) {
    return "{\"ok\":true,\"result\":{\"connection\":\"OK\",\"terminalId\":\"" + id + "\"}}\n";
}

std::vector<std::string> tool_env(StartedServer& s, const std::string& id) {
    return {"QUORVANE_SOCKET=" + s.server->pipe_name(), "QUORVANE_TERMINAL_ID=" + id,
            "QUORVANE_TOKEN=" + token_of(*s.pty, id)};
}

const std::string kTool = std::string(QV_BINARY_DIR) + "/quorvane";

// A client that connects and never sends held a thread forever, and thousands did; then a
// client holding every slot kept all others out. The first line has a time limit, one process
// holds only its share of unread connections, and a newcomer from another process pushes out
// the oldest of whoever holds the most.
TEST(Served, IdleClientsTimeOutAndANewcomerPushesOutTheOldest) {
    IpcLimits limits;
    limits.line_silence = 3s;
    limits.unidentified = 3;
    limits.unidentified_per_process = 3;
    StartedServer s(limits);
    ASSERT_TRUE(s.server);
    const std::string name = s.server->pipe_name();
    const std::string request = s.debug_line("t1");

    // A slow but live client: its line comes in pieces, well within the time.
    const int slow = connect_raw(name);
    for (std::size_t at = 0; at < request.size(); at += 20) {
        (void)wire::send_all(slow, request.substr(at, 20));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(rest_of(slow), ok_debug_reply("t1"));

    std::vector<int> idle;
    for (int i = 0; i < 3; ++i)
        idle.push_back(connect_raw(name));
    // This process holds its share: one more is refused at once.
    EXPECT_EQ(raw_exchange(name, request).reply, kTooMany);
    // Another process is served; the oldest idle connection is told and closed for it.
    auto served = run_process(kTool, {"debug"}, tool_env(s, "t1"));
    EXPECT_NE(served.out.find("Connection:    OK\n"), std::string::npos) << served.out;
    EXPECT_EQ(rest_of(idle[0]), kTooMany);
    // The others are closed without a reply once their time is up.
    for (std::size_t i = 1; i < idle.size(); ++i)
        EXPECT_EQ(rest_of(idle[i]), "");
}

// One agent that opens connections as fast as it can, idle ones and half lines, never keeps
// another process's request from being answered.
TEST(Served, AFloodOfConnectionsLeavesOtherProcessesServed) {
    StartedServer s;
    ASSERT_TRUE(s.server);
    const std::string name = s.server->pipe_name();
    std::atomic<bool> stop{false};
    std::vector<std::thread> flood;
    for (int k = 0; k < 4; ++k) {
        flood.emplace_back([&, k] {
            std::vector<int> held;
            while (!stop) {
                int fd = connect_raw(name);
                if (k % 2) (void)wire::send_all(fd, "{\"command\":\"li");
                held.push_back(fd);
                if (held.size() > 64) {
                    ::close(held.front());
                    held.erase(held.begin());
                }
            }
            for (int fd : held)
                ::close(fd);
        });
    }
    for (int i = 0; i < 5; ++i) {
        auto r = run_process(kTool, {"list"}, tool_env(s, "t1"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Keine anderen Agenten verbunden.\n");
    }
    stop = true;
    for (auto& t : flood)
        t.join();
}

// One terminal's requests are served only so many at once; another terminal is served all
// the while, and asks whose callers hung up give their places back.
TEST(Served, EachTerminalHoldsOnlyItsShare) {
    IpcLimits limits;
    limits.per_terminal = 2;
    StartedServer s(limits);
    ASSERT_TRUE(s.server);
    ASSERT_TRUE(s.spawn_bob_roped_to_t1());
    add_quiet_session(*s.pty, "t2");
    const std::string name = s.server->pipe_name();

    // Two asks of t1 that keep their places for as long as the test needs them: the first
    // watches an answer that never stops changing (for its full two minutes), the second
    // waits for its turn behind it.
    auto ask = [&](const std::string& prompt) {
        return "{\"command\":\"ask\",\"prompt\":\"" + prompt +
               "\",\"target\":\"Bob\",\"terminalId\":\"t1\",\"token\":\"" + token_of(*s.pty, "t1") +
               "\"}\n";
    };
    std::vector<int> held;
    held.push_back(connect_raw(name));
    ASSERT_EQ(wire::send_all(held.back(), ask("while :; do date +%N; sleep 0.2; done")), 0);
    ASSERT_TRUE(
        eventually([&] { return screen_of(*s.pty, "tb").find("done\n") != std::string::npos; }));
    held.push_back(connect_raw(name));
    ASSERT_EQ(wire::send_all(held.back(), ask("echo second-ask")), 0);
    // A probe read before the second ask takes its place for a moment, and the ask is told
    // "too many connections" (the only reply a waiting ask can have): it is sent again then.
    ASSERT_TRUE(eventually([&] {
        pollfd p{held[1], POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) {
            ::close(held[1]);
            held[1] = connect_raw(name);
            (void)wire::send_all(held[1], ask("echo second-ask"));
        }
        return raw_exchange(name, s.debug_line("t1")).reply == kTooMany;
    }));
    EXPECT_EQ(raw_exchange(name, s.debug_line("t2")).reply, ok_debug_reply("t2"));
    // The waiting one hangs up first, so that it is gone before the turn could pass to it.
    ::close(held[1]);
    EXPECT_TRUE(eventually(
        [&] { return raw_exchange(name, s.debug_line("t1")).reply == ok_debug_reply("t1"); }, 10s));
    ::close(held[0]);
    // The ask that was still waiting for its turn never typed.
    EXPECT_EQ(screen_of(*s.pty, "tb").find("second-ask"), std::string::npos);
    (void)write_terminal_input(*s.pty, "tb", "\x03");
}

// A killed terminal's token was served for two more seconds, and an ask its process had
// started went on and delivered the peer's screen long after.
TEST(Served, AKilledTerminalsTokenIsRefusedAtOnceAndItsAskAnswersNobody) {
    StartedServer s;
    ASSERT_TRUE(s.server);
    ASSERT_TRUE(s.spawn_bob_roped_to_t1());
    const std::string name = s.server->pipe_name();
    const std::string token = token_of(*s.pty, "t1");

    // An answer that keeps changing the screen: the ask would watch it for 120 s.
    const std::string ask = "{\"command\":\"ask\",\"prompt\":\"while :; do date +%N; sleep "
                            "0.2; done\",\"target\":\"Bob\",\"terminalId\":\"t1\",\"token\":\"" +
                            token + "\"}\n";
    const int asking = connect_raw(name);
    ASSERT_EQ(wire::send_all(asking, ask), 0);
    ASSERT_TRUE(
        eventually([&] { return screen_of(*s.pty, "tb").find("done\n") != std::string::npos; }));
    kill_terminal(*s.pty, "t1");
    // Still listed, but its token no longer speaks for it.
    EXPECT_TRUE(has_session(*s.pty, "t1"));
    EXPECT_EQ(raw_exchange(name, StartedServer::debug_line("t1", token)).reply,
              "{\"error\":\"unauthorized\",\"ok\":false}\n");
    // The ask stops and its connection closes without the screen, long before its 120 s.
    pollfd p{asking, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 30000), 1);
    EXPECT_EQ(rest_of(asking), "");
    (void)write_terminal_input(*s.pty, "tb", "\x03");
}

// Hundreds of large requests at once each held their whole line and its copies: gigabytes.
// Past the bytes requests in flight may hold, one is refused before it has been read whole,
// while small requests still pass beside it.
TEST(Served, RequestsInFlightHoldOnlySoManyBytes) {
    IpcLimits limits;
    // A large line holds 40 MiB while it is read (room for the longest line and its parsing):
    // one fits, two do not.
    limits.in_flight_bytes = std::size_t{64} << 20;
    limits.in_flight_per_terminal = limits.in_flight_bytes;
    limits.in_flight_reserve = std::size_t{8} << 20;
    limits.small_request_bytes = std::size_t{256} << 10;
    StartedServer s(limits);
    ASSERT_TRUE(s.server);
    const std::string name = s.server->pipe_name();
    auto note_write = [&](const std::string& note, std::size_t size) {
        return "{\"command\":\"note\",\"name\":\"" + note +
               "\",\"sub\":\"write\",\"terminalId\":\"t1\",\"token\":\"" + token_of(*s.pty, "t1") +
               "\",\"content\":\"" + std::string(size, 'x') + "\"}\n";
    };
    const std::string busy =
        "{\"error\":\"bridge busy: requests in flight hold too much memory, try again\",\"ok\":"
        "false}\n";
    const std::string a = note_write("A", std::size_t{3} << 20);
    const int holding = connect_raw(name);
    ASSERT_EQ(wire::send_all(holding, std::string_view(a).substr(0, a.size() - 3)), 0);
    // Once the server has taken all of it, A holds 40 MiB.
    ASSERT_TRUE(eventually([&] {
        int queued = -1;
        return ::ioctl(holding, SIOCOUTQ, &queued) == 0 && queued == 0;
    }));
    EXPECT_EQ(raw_exchange(name, note_write("B", std::size_t{3} << 20)).reply, busy);
    EXPECT_FALSE(s.notes->read("B"));
    // Small requests still pass beside it.
    EXPECT_EQ(raw_exchange(name, s.debug_line("t1")).reply, ok_debug_reply("t1"));
    ASSERT_EQ(wire::send_all(holding, std::string_view(a).substr(a.size() - 3)), 0);
    EXPECT_NE(rest_of(holding).find("\"ok\":true"), std::string::npos);
    EXPECT_NE(raw_exchange(name, note_write("B", std::size_t{3} << 20)).reply.find("\"ok\":true"),
              std::string::npos);
}

// The server answers a refused request and closes at once; the tool once gave up on its
// failed send and printed "Broken pipe" instead of that answer.
TEST(Served, TheToolPrintsTheServersRefusal) {
    IpcLimits limits;
    limits.in_flight_bytes = std::size_t{1} << 20;
    StartedServer s(limits);
    ASSERT_TRUE(s.server);
    const std::string name = s.server->pipe_name();
    const std::vector<std::string> env = {"QUORVANE_SOCKET=" + name, "QUORVANE_TERMINAL_ID=t1",
                                          "QUORVANE_TOKEN=" + token_of(*s.pty, "t1")};
    const std::string tool = std::string(QV_BINARY_DIR) + "/quorvane";
    // A request larger than the socket's buffers and than the bytes requests may hold is
    // refused before it has been sent.
    const StdinSpec big{false, std::string(std::size_t{4} << 20, 'x')};
    auto r = run_process(tool, {"note", "write", "N"}, env, big);
    EXPECT_EQ(r.err, "quorvane: bridge busy: requests in flight hold too much memory, try again\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(s.notes->read("N"));
    EXPECT_EQ(run_process(tool, {"list"}, env).status, 0);
}

// Named first, as the tool sends it: a line counts against its terminal as it arrives.
std::string request_line(const std::string& id, const std::string& token,
                         const std::string& members) {
    return "{\"terminalId\":\"" + id + "\",\"token\":\"" + token + "\"," + members + "}\n";
}

// Whether the server has closed `fd` (its reply, if any, may still wait unread).
bool closed_by_server(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP)) != 0;
}

// An 8 MiB note written by an agent on a busy machine arrived steadily but took longer than
// the few seconds a line was given in all, and was cut off mid-line. Only silence ends a line
// early; a line that keeps arriving is read whole, up to a far bound.
TEST(Served, ALineIsCutOffBySilenceNotByItsLength) {
    IpcLimits limits;
    limits.line_silence = 2s;
    limits.line_whole = 20s;
    StartedServer s(limits);
    ASSERT_TRUE(s.server);
    const std::string name = s.server->pipe_name();
    const std::string content(wire::kMaxRequestBytes - 1000, 'n');
    const std::string write = request_line("t1", token_of(*s.pty, "t1"),
                                           "\"command\":\"note\",\"content\":\"" + content +
                                               "\",\"name\":\"Slow\",\"sub\":\"write\"");
    struct Case {
        const char* what;
        std::string sent;
        std::size_t pieces;
        std::chrono::milliseconds pause;
        bool served;
    };
    const Case cases[] = {
        // 80 pieces 100 ms apart: four times the silence allowed, and no pause near it.
        {"8 MiB in steady pieces", write, 80, 100ms, true},
        {"half a line, then silence", write.substr(0, write.size() / 2), 1, 0ms, false},
        {"nothing at all", "", 0, 0ms, false},
        // A byte a second never falls silent, and is ended by the bound of the whole line.
        {"a line that never ends", std::string(100, ' '), 100, 1000ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connect_raw(name);
        const std::size_t piece = c.pieces ? (c.sent.size() + c.pieces - 1) / c.pieces : 0;
        int sent = 0;
        for (std::size_t at = 0; at < c.sent.size() && sent == 0; at += piece) {
            sent = wire::send_all(fd, std::string_view(c.sent).substr(at, piece));
            std::this_thread::sleep_for(c.pause);
        }
        if (c.served) {
            EXPECT_EQ(sent, 0) << std::strerror(sent);
            EXPECT_EQ(rest_of(fd), "{\"ok\":true,\"result\":{\"name\":\"Slow\"}}\n");
            EXPECT_EQ(s.notes->read("Slow"), content);
        } else {
            EXPECT_EQ(rest_of(fd), "");
        }
    }
}

// A line's reading ends at the first of its two bounds, whichever that is: a client that falls
// silent is closed once the silence allowed has passed, though the whole line may take longer,
// and at the bound of the whole line when that is the shorter. One bound is a fraction of a
// second and the other an hour, so a reading that waited for the longer one shows.
TEST(Served, ALineIsClosedAtTheShorterOfItsBounds) {
    struct Case {
        const char* what;
        std::chrono::milliseconds silence;
        std::chrono::milliseconds whole;
    };
    const Case cases[] = {{"silence the shorter", 100ms, 1h},
                          {"the whole line the shorter", 1h, 100ms}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IpcLimits limits;
        limits.line_silence = c.silence;
        limits.line_whole = c.whole;
        StartedServer s(limits);
        ASSERT_TRUE(s.server);
        const int fd = connect_raw(s.server->pipe_name());
        ASSERT_EQ(wire::send_all(fd, "{\"command\":"), 0);
        const bool closed = eventually([&] { return closed_by_server(fd); }, 60s);
        EXPECT_TRUE(closed);
        if (closed) {
            EXPECT_EQ(rest_of(fd), "");
        } else {
            ::close(fd);
        }
    }
}

// One terminal opened connections for a padded read of a large note and never read the
// replies: they held the whole pool, and every other terminal was told "bridge busy" until
// they closed. The line stops counting once parsed, padding is not kept, and a reply that
// is not taken in time is dropped with its connection.
TEST(Served, RepliesNobodyReadsAreDroppedAndOthersAreServedBeside) {
    IpcLimits limits;
    limits.reply_timeout = 2s;
    StartedServer s(limits);
    ASSERT_TRUE(s.server);
    add_quiet_session(*s.pty, "t2");
    const std::string name = s.server->pipe_name();
    ASSERT_TRUE(s.notes->write("Big", std::string(std::size_t{1} << 20, 'n')));
    // Four terminals: a line larger than a terminal's part is read one at a time per terminal.
    std::vector<int> unread;
    for (const std::string id : {"t1", "t3", "t4", "t5"}) {
        if (id != "t1") add_quiet_session(*s.pty, id);
        const std::string padded_read = request_line(
            id, token_of(*s.pty, id),
            "\"command\":\"note\",\"name\":\"Big\",\"pad\":\"" +
                std::string(wire::kMaxRequestBytes - 400, 'p') + "\",\"sub\":\"read\"");
        unread.push_back(connect_raw(name));
        ASSERT_EQ(wire::send_all(unread.back(), padded_read), 0);
    }
    // Every one is being answered: the server has begun to write each reply.
    for (int fd : unread) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 60000), 1);
    }
    // Another terminal is served beside them, small and large.
    EXPECT_EQ(raw_exchange(name, s.debug_line("t2")).reply, ok_debug_reply("t2"));
    const std::string list = request_line("t2", token_of(*s.pty, "t2"), "\"command\":\"list\"");
    EXPECT_NE(raw_exchange(name, list).reply.find("\"ok\":true"), std::string::npos);
    const std::string write = request_line("t2", token_of(*s.pty, "t2"),
                                           "\"command\":\"note\",\"content\":\"" +
                                               std::string(std::size_t{1} << 20, 'w') +
                                               "\",\"name\":\"W\",\"sub\":\"write\"");
    EXPECT_NE(raw_exchange(name, write).reply.find("\"ok\":true"), std::string::npos);
    // Replies nobody takes are dropped and their connections closed: what is left to read is
    // only what the socket held, not the whole reply.
    for (int fd : unread) {
        EXPECT_TRUE(eventually([&] { return closed_by_server(fd); }, 30s));
        const std::string got = rest_of(fd);
        EXPECT_LT(got.size(), std::size_t{1} << 20);
        EXPECT_EQ(got.find('\n'), std::string::npos);
    }
}

// Asks padded with megabytes waiting in line, and large writes of one terminal in numbers,
// held the pool for all; another terminal's requests were refused meanwhile.
TEST(Served, PaddedAsksInLineAndOneTerminalsWritesLeaveOthersServed) {
    // Every client here is a thread of this one process.
    IpcLimits limits;
    limits.unidentified_per_process = limits.unidentified;
    StartedServer s(limits);
    ASSERT_TRUE(s.server);
    ASSERT_TRUE(s.spawn_bob_roped_to_t1());
    add_quiet_session(*s.pty, "t2");
    const std::string name = s.server->pipe_name();
    const std::string token = token_of(*s.pty, "t1");
    auto padded_ask = [&](const std::string& prompt) {
        return request_line("t1", token,
                            "\"command\":\"ask\",\"pad\":\"" +
                                std::string(wire::kMaxRequestBytes - 400, 'p') +
                                "\",\"prompt\":\"" + prompt + "\",\"target\":\"Bob\"");
    };
    // The first keeps its turn with an answer that never stops changing; the others wait.
    std::vector<int> asks;
    asks.push_back(connect_raw(name));
    ASSERT_EQ(wire::send_all(asks.back(), padded_ask("while :; do date +%N; sleep 0.2; done")), 0);
    // Its line is megabytes: read and parsed slowly under a sanitizer on a busy machine.
    ASSERT_TRUE(eventually(
        [&] { return screen_of(*s.pty, "tb").find("done\n") != std::string::npos; }, 60s));
    // Past t1's part beside the first: each waits in line or is refused at once, never at
    // another terminal's cost.
    for (int i = 0; i < 3; ++i) {
        asks.push_back(connect_raw(name));
        (void)wire::send_all(asks.back(), padded_ask("echo waiting"));
    }
    // Eight writes of 2 MiB from t1 at once beside them.
    const std::string big_write = request_line("t1", token,
                                               "\"command\":\"note\",\"content\":\"" +
                                                   std::string((std::size_t{2} << 20) - 400, 'x') +
                                                   "\",\"name\":\"Flood\",\"sub\":\"write\"");
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&] {
            while (!go) {
                std::this_thread::sleep_for(1ms);
            }
            (void)raw_exchange(name, big_write);
        });
    }
    go = true;
    const std::string t2_token = token_of(*s.pty, "t2");
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(raw_exchange(name, s.debug_line("t2")).reply, ok_debug_reply("t2"));
        const std::string write =
            request_line("t2", t2_token,
                         "\"command\":\"note\",\"content\":\"" + std::string(100000, 'w') +
                             "\",\"name\":\"T2\",\"sub\":\"write\"");
        EXPECT_NE(raw_exchange(name, write).reply.find("\"ok\":true"), std::string::npos) << i;
    }
    for (auto& w : writers)
        w.join();
    for (auto it = asks.rbegin(); it != asks.rend(); ++it)
        ::close(*it);
    (void)write_terminal_input(*s.pty, "tb", "\x03");
}

// Large lines were held at the size of the longest before their token was read, counted
// against no terminal: one terminal's flood of 7 MiB writes took the pool, and another
// terminal's 2 MiB writes were refused "bridge busy" until the tool gave up.
TEST(Served, OneTerminalsFloodOfLargeWritesLeavesAnothersWritesServed) {
    // Every flooding client here is a thread of this one process.
    IpcLimits limits;
    limits.unidentified_per_process = limits.unidentified;
    StartedServer s(limits);
    ASSERT_TRUE(s.server);
    add_quiet_session(*s.pty, "t2");
    const std::string name = s.server->pipe_name();
    const std::string flood_write =
        wire::encode_request_line(json{{"command", "note"},
                                       {"content", std::string(std::size_t{7} << 20, 'x')},
                                       {"name", "Flood"},
                                       {"sub", "write"},
                                       {"terminalId", "t1"},
                                       {"token", token_of(*s.pty, "t1")}});
    std::atomic<bool> stop{false};
    std::atomic<int> flood_sent{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 12; ++i) {
        flood.emplace_back([&] {
            while (!stop) {
                (void)raw_exchange(name, flood_write);
                ++flood_sent;
            }
        });
    }
    const std::string content((std::size_t{2} << 20) - 400, 'w');
    for (int i = 0; i < 10; ++i) {
        auto r = run_process(kTool, {"note", "write", "T2"}, tool_env(s, "t2"), {false, content});
        EXPECT_EQ(r.status, 0) << i << ": " << r.err;
        EXPECT_EQ(r.out, "Notiz aktualisiert: T2\n") << i;
    }
    stop = true;
    for (auto& t : flood)
        t.join();
    EXPECT_GT(flood_sent.load(), 0);
    EXPECT_TRUE(s.notes->read("T2") == content);
}

// Lines that did not name their terminal first each kept room for the longest line in the
// shared pool: five of them sending 600 KiB and then holding on, or a dozen that send their
// token last, made every terminal's large writes fail "bridge busy" for as long as they went
// on. Such lines have a small part of their own, and another terminal's write is served.
TEST(Served, LinesThatDoNotNameTheirTerminalFirstRefuseNoTerminalsRequests) {
    IpcLimits limits;
    limits.unidentified_per_process = limits.unidentified;
    // The lines hold on without a byte more for as long as the test runs, as a byte every few
    // seconds would.
    limits.line_silence = limits.line_whole;
    struct Case {
        const char* what;
        int holders;
        bool token_last;
    };
    const Case cases[] = {{"no terminal named", 5, false}, {"token last", 12, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A server of its own: the lines of the case before let their bytes go only later.
        StartedServer s(limits);
        ASSERT_TRUE(s.server);
        add_quiet_session(*s.pty, "t2");
        const std::string name = s.server->pipe_name();
        const std::string pad(600 << 10, 'p');
        // Sent whole (the server has read most of it by then) or refused.
        const std::string held =
            c.token_last ? "{\"command\":\"note\",\"content\":\"" + pad +
                               "\",\"name\":\"F\",\"sub\":\"write\",\"terminalId\":\"t1\","
                               "\"token\":\"" +
                               token_of(*s.pty, "t1") + "\""
                         : "{\"pad\":\"" + pad;
        std::vector<int> holding;
        for (int i = 0; i < c.holders; ++i) {
            holding.push_back(connect_raw(name));
            (void)wire::send_all(holding.back(), held);
        }
        const std::string content(5 << 20, 'w');
        auto r = run_process(kTool, {"note", "write", "T2"}, tool_env(s, "t2"), {false, content});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Notiz aktualisiert: T2\n");
        EXPECT_TRUE(s.notes->read("T2") == content);
        for (int fd : holding)
            ::close(fd);
    }
}

// A note larger than one terminal's part of the bytes in flight was refused "bridge busy, try
// again" every time, though nothing else was in flight: a 40 MiB note, and a 7 MiB one of
// control characters that grows sixfold in JSON. The tool reads every note the store holds.
TEST(Served, TheToolReadsLargeNotesWhole) {
    StartedServer s;
    ASSERT_TRUE(s.server);
    struct Case {
        const char* note;
        std::string content;
    };
    std::string lines;
    while (lines.size() < (std::size_t{40} << 20))
        lines += "a line of a large note, number " + std::to_string(lines.size()) + "\n";
    const Case cases[] = {
        {"Lines", lines},
        {"Controls", std::string(std::size_t{7} << 20, '\x01')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        ASSERT_TRUE(s.notes->write(c.note, c.content).ok());
        auto r = run_process(kTool, {"note", "read", c.note}, tool_env(s, "t1"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.size(), c.content.size());
        EXPECT_TRUE(r.out == c.content);
    }
}

// Pages read with --offset and --limit lost the line feed after each page and every carriage
// return, so an agent could not put a note back together; and a read into a full disk said
// nothing and ended with success.
TEST(Served, TheToolsPagesOfANotePutTogetherAreTheNote) {
    StartedServer s;
    ASSERT_TRUE(s.server);
    const std::string note = "one\r\ntwo\n\nfour\r\r\nfive\rstill five\nsix";
    ASSERT_TRUE(s.notes->write("P", note).ok());
    for (int page : {1, 2, 4, 6, 100}) {
        std::string together;
        for (int offset = 1; offset <= 7; offset += page) {
            auto r = run_process(kTool,
                                 {"note", "read", "P", "--offset", std::to_string(offset),
                                  "--limit", std::to_string(page)},
                                 tool_env(s, "t1"));
            ASSERT_EQ(r.status, 0) << r.err;
            together += r.out;
        }
        EXPECT_EQ(together, note) << "pages of " << page;
    }
    auto full =
        run_process("/bin/sh", {"-c", kTool + " note read P >/dev/full"}, tool_env(s, "t1"));
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err,
              "quorvane: failed to write output: " + std::string(std::strerror(ENOSPC)) + "\n");
}

// Of the bytes in flight each terminal holds only its part: a second large reply of one
// terminal that does not fit is refused, while another terminal's is served, and the part is
// free again once the first reply is gone.
TEST(Served, EachTerminalHoldsOnlyItsPartOfTheBytes) {
    IpcLimits limits;
    limits.in_flight_per_terminal = std::size_t{5} << 19;
    limits.reply_timeout = 600s;
    StartedServer s(limits);
    ASSERT_TRUE(s.server);
    add_quiet_session(*s.pty, "t2");
    const std::string name = s.server->pipe_name();
    ASSERT_TRUE(s.notes->write("Big", std::string(std::size_t{3} << 19, 'n')));
    auto read_big = [&](const std::string& id) {
        return request_line(id, token_of(*s.pty, id),
                            "\"command\":\"note\",\"name\":\"Big\",\"sub\":\"read\"");
    };
    const std::string busy =
        "{\"error\":\"bridge busy: requests in flight hold too much memory, try again\",\"ok\":"
        "false}\n";
    // t1's first reply is being written and is not read: it holds 1.9 of t1's 2.5 MiB.
    const int unread = connect_raw(name);
    ASSERT_EQ(wire::send_all(unread, read_big("t1")), 0);
    pollfd p{unread, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1);
    EXPECT_EQ(raw_exchange(name, read_big("t1")).reply, busy);
    EXPECT_NE(raw_exchange(name, read_big("t2")).reply.find("\"ok\":true"), std::string::npos);
    EXPECT_EQ(raw_exchange(name, s.debug_line("t1")).reply, ok_debug_reply("t1"));
    ::close(unread);
    EXPECT_TRUE(eventually([&] {
        return raw_exchange(name, read_big("t1")).reply.find("\"ok\":true") != std::string::npos;
    }));
}

// A caller that ended its sending after its line (shutdown for writing) was taken for gone:
// its ask was typed and run, and it was told "the asking terminal has gone".
TEST(Served, AHalfClosedCallerGetsItsAnswer) {
    StartedServer s;
    ASSERT_TRUE(s.server);
    ASSERT_TRUE(s.spawn_bob_roped_to_t1());
    const std::string ask = request_line(
        "t1", token_of(*s.pty, "t1"),
        "\"command\":\"ask\",\"prompt\":\"echo half-closed-answer\",\"target\":\"Bob\"");
    const std::string reply = raw_exchange(s.server->pipe_name(), ask, true).reply;
    EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\\nhalf-closed-answer\\n"), std::string::npos) << reply;
}

TEST(Served, PeersOfAnotherUserAreRefused) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv to run a client as another user";
    }
    StartedServer s;
    ASSERT_TRUE(s.server);
    const std::vector<std::string> env = {"QUORVANE_SOCKET=" + s.server->pipe_name(),
                                          "QUORVANE_TERMINAL_ID=t1",
                                          "QUORVANE_TOKEN=" + token_of(*s.pty, "t1")};
    const std::string tool = std::string(QV_BINARY_DIR) + "/quorvane";
    auto own = run_process(tool, {"debug"}, env);
    EXPECT_NE(own.out.find("Connection:    OK\n"), std::string::npos) << own.out;
    // The same request with the right token, from another user: closed without a reply (the
    // tool sees the end before or while it writes).
    auto other =
        run_process("/usr/bin/setpriv",
                    {"--reuid=65534", "--regid=65534", "--clear-groups", "--", tool, "debug"}, env);
    EXPECT_NE(other.out.find("Connection:    FAILED ("), std::string::npos)
        << other.out << other.err;
    EXPECT_EQ(other.status, 1);
}

TEST(Served, ManyClientsAndClientsThatHangUpLeaveNothingBehind) {
    // Every client here is a thread of this one process.
    IpcLimits limits;
    limits.unidentified = 1000;
    limits.unidentified_per_process = 1000;
    StartedServer s(limits);
    ASSERT_TRUE(s.server);
    const std::string name = s.server->pipe_name();
    const std::string ok_reply = "{\"ok\":true,\"result\":{\"connection\":\"OK\",\"terminalId\":"
                                 "\"t1\"}}\n";
    const std::string request = s.debug_line("t1");
    ASSERT_EQ(raw_exchange(name, request).reply, ok_reply);
    std::this_thread::sleep_for(50ms);
    const std::size_t threads_before = entries_in("/proc/self/task");
    const std::size_t fds_before = entries_in("/proc/self/fd");

    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 200; ++i) {
        clients.emplace_back([&, i] {
            switch (i % 4) {
            case 0: // hangs up right after connecting
                raw_exchange(name, "", true);
                break;
            case 1: { // hangs up in the middle of its request
                auto addr = wire::abstract_address(name);
                int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr->addr), addr->len) == 0) {
                    (void)wire::send_all(fd, request.substr(0, 20));
                }
                ::close(fd);
                break;
            }
            default:
                if (raw_exchange(name, request).reply == ok_reply) ++good;
            }
        });
    }
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(good.load(), 100);
    // Still serving, and every connection thread and descriptor is gone again.
    EXPECT_EQ(raw_exchange(name, request).reply, ok_reply);
    EXPECT_TRUE(eventually([&] { return entries_in("/proc/self/task") == threads_before; }, 5s))
        << entries_in("/proc/self/task") << " threads, " << threads_before << " before";
    EXPECT_TRUE(eventually([&] { return entries_in("/proc/self/fd") == fds_before; }, 5s))
        << entries_in("/proc/self/fd") << " descriptors, " << fds_before << " before";
}

TEST(Served, ServingResumesAfterTheProcessRanOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens descriptors for its own checks and reports them as
    // failures of the code under test when none is left.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    StartedServer s;
    ASSERT_TRUE(s.server);
    const std::string request = s.debug_line("t1");
    const std::string ok_reply = "{\"ok\":true,\"result\":{\"connection\":\"OK\",\"terminalId\":"
                                 "\"t1\"}}\n";
    const std::string name = s.server->pipe_name();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    // Whatever the sanitizers check while descriptors are short fails for want of one, so the
    // client's thread starts before, and touches no object while they run short.
    std::atomic<bool> started{false}, go{false};
    std::string reply;
    std::thread client([&] {
        started = true;
        while (!go) {
            std::this_thread::sleep_for(1ms);
        }
        reply = raw_exchange(name, request).reply;
    });
    while (!started) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        fillers.push_back(fd);
    }
    // One descriptor for the client; the server's accept then fails for want of one.
    if (!fillers.empty()) {
        ::close(fillers.back());
        fillers.pop_back();
    }
    go = true;
    std::this_thread::sleep_for(200ms);
    // The limit goes up first, so that nothing runs short once accepting works again.
    ::setrlimit(RLIMIT_NOFILE, &saved);
    for (int fd : fillers) {
        ::close(fd);
    }
    client.join();
    EXPECT_EQ(reply, ok_reply);
    EXPECT_EQ(raw_exchange(s.server->pipe_name(), request).reply, ok_reply);
}

} // namespace
} // namespace qv::test
