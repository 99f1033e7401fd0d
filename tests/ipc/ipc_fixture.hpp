#pragma once

#include <ipc/connection.hpp>
#include <ipc/handler.hpp>
#include <ipc/ipc_server.hpp>
#include <ipc/wire.hpp>
#include <terminal/pty_state.hpp>
#include <terminal/snapshot.hpp>
#include <terminal/spawn.hpp>
#include <workspace/connections.hpp>
#include <workspace/notes.hpp>

#include <support/scoped_env.hpp>
#include <support/temp_dir.hpp>

// eventually(): the terminal tests' polling helper.
#include "../terminal/pty_helpers.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace qv::test {

// Keeps every notification of the bridge as one line ("added <id> <name>", "removed <id>",
// "changed", "sink <id>"), in order. Thread-safe.
class RecordingCallbacks {
public:
    IpcCallbacks callbacks() {
        auto self = m_state;
        IpcCallbacks c;
        c.make_output_sink = [self](const std::string& id) -> OutputSink {
            self->add("sink " + id);
            return {};
        };
        c.on_terminal_added = [self](const std::string& id, const std::string& name) {
            self->add("added " + id + " " + name);
        };
        c.on_terminal_removed = [self](const std::string& id) { self->add("removed " + id); };
        c.on_connections_changed = [self] { self->add("changed"); };
        return c;
    }
    std::vector<std::string> take() {
        std::lock_guard lock(m_state->mutex);
        return std::exchange(m_state->events, {});
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> events;
        void add(std::string e) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
        }
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Real time run `factor` times faster: the ask's 2 s quiet time and 8 s give-up pass in a
// fraction of that, while real terminals still answer at their own pace.
class ScaledClock final : public AskClock {
public:
    explicit ScaledClock(int factor) : m_factor(factor) {}
    time_point now() override {
        return m_epoch + (std::chrono::steady_clock::now() - m_epoch) * m_factor;
    }
    void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d / m_factor); }

private:
    int m_factor;
    time_point m_epoch = std::chrono::steady_clock::now();
};

// Real shells. The clock runs five times faster, except for the 40 ms before the carriage
// return, which keeps its real length so that the echo of the prompt is on the screen first.
class FastClock final : public AskClock {
public:
    time_point now() override { return m_scaled.now(); }
    void sleep(std::chrono::milliseconds d) override {
        if (d < std::chrono::milliseconds(100)) {
            std::this_thread::sleep_for(d);
        } else {
            m_scaled.sleep(d);
        }
    }

private:
    ScaledClock m_scaled{5};
};

// The shared states and a context over them, without a socket: handlers are called directly.
// Terminals are real /bin/sh shells with the prompt "$ ".
struct BridgeWorld {
    TempDir dir;
    ScopedEnv shell{"COMSPEC", "/bin/sh"};
    std::shared_ptr<PtyState> pty = std::make_shared<PtyState>();
    std::shared_ptr<NotesInner> notes = NotesInner::load(dir.path() / "notes");
    std::shared_ptr<ConnectionsState> connections = std::make_shared<ConnectionsState>();
    RecordingCallbacks recorded;
    ServerContext context;

    explicit BridgeWorld(std::shared_ptr<AskClock> clock = real_ask_clock()) {
        context.server = std::make_shared<IpcServer>("qv-test.sock", dir.path(), std::nullopt);
        context.pty = pty;
        context.notes = notes;
        context.connections = connections;
        context.callbacks = std::make_shared<const IpcCallbacks>(recorded.callbacks());
        context.clock = std::move(clock);
    }
    ~BridgeWorld() {
        auto guard = pty->lock();
        std::vector<std::string> ids;
        for (const auto& [id, s] : guard.map())
            ids.push_back(id);
        guard.unlock();
        for (const auto& id : ids)
            dismiss_terminal(*pty, id);
    }

    // Starts a shell under `id` named `name` and waits for its first prompt.
    bool spawn(const std::string& id, const std::string& name) {
        SpawnRequest r;
        r.terminal_id = id;
        r.name = name;
        r.env = {{"PS1", "$ "}, {"ENV", ""}};
        r.cwd = dir.path().string();
        if (!spawn_terminal(pty, std::move(r))) return false;
        return eventually([&] {
            auto s = snapshot_session(*pty, id);
            return s && s->screen_text.find('$') != std::string::npos;
        });
    }

    // Alice under t1 and two shells both named "Shell" under t2 and t3; the one the table does
    // not list first is roped to Alice, so a plain first-match lookup misses it.
    struct SameNamed {
        std::string first;
        std::string roped;
    };
    std::optional<SameNamed> spawn_same_named() {
        if (!spawn("t1", "Alice") || !spawn("t2", "Shell") || !spawn("t3", "Shell"))
            return std::nullopt;
        SameNamed out;
        out.first = terminal_id_by_name(*pty, "Shell").value_or("");
        out.roped = out.first == "t2" ? "t3" : "t2";
        connections->add("t1", out.roped);
        return out;
    }

    std::string screen(const std::string& id) {
        auto s = snapshot_session(*pty, id);
        return s ? s->screen_text : std::string("<gone>");
    }

    // The exact reply bytes for one request, as the connection would write them.
    std::string reply(const json& body) {
        return wire::encode(dispatch_ipc_request(make_ipc_request(body), context));
    }
};

// A session without a process under `id`: the table lists a terminal there with a token of
// its own, which is served, while the test starts no shell. Returns that token.
inline std::string add_quiet_session(PtyState& pty, const std::string& id,
                                     const std::string& name = "") {
    auto session = std::make_unique<TerminalSession>();
    session->name = name;
    session->screen = std::make_unique<Screen>(24, 80);
    session->bridge_token = IpcServer::issue_token();
    std::string token = session->bridge_token;
    auto guard = pty.lock();
    (*guard)[id] = std::move(session);
    return token;
}

// The token the session under `id` answers to; "" when no session runs there.
inline std::string token_of(PtyState& pty, const std::string& id) {
    auto guard = pty.lock();
    const TerminalSession* s = guard.find(id);
    return s ? s->bridge_token : std::string();
}

// A raw client: sends `bytes` (then half-closes when `end_data`), reads until the server
// closes. `connected` is false when nobody listens.
struct RawExchange {
    bool connected = false;
    std::string reply;
};

inline RawExchange raw_exchange(const std::string& name, const std::string& bytes,
                                bool end_data = false) {
    RawExchange r;
    auto addr = wire::abstract_address(name);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr->addr), addr->len) != 0) {
        ::close(fd);
        return r;
    }
    r.connected = true;
    // The server may stop reading early (an oversized line): later bytes may fail to go.
    (void)wire::send_all(fd, bytes);
    if (end_data) ::shutdown(fd, SHUT_WR);
    char buf[8192];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        r.reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return r;
}

} // namespace qv::test
