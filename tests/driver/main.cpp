// A headless stand-in for the page: one invoke call per line on standard input as
// {"cmd": name, "args": {...}}, each answered on standard output as {"ok": value} or
// {"err": text}, and every event the back end sends as {"event": name, "payload": value} the
// moment it is sent. The states are made as the app's start-up makes them; HOME comes from
// the environment, so run it with a scratch one.

#include <commands/events.hpp>
#include <commands/invoke_handler.hpp>
#include <commands/ipc_callbacks.hpp>
#include <core/invoke.hpp>
#include <core/json.hpp>
#include <ipc/ipc_server.hpp>
#include <skills/install.hpp>
#include <terminal/pty_state.hpp>
#include <terminal/status_poller.hpp>
#include <workspace/connections.hpp>
#include <workspace/notes.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace qv {
namespace {

// One lock around the protocol stream, so replies and events from any thread never
// interleave.
class LineWriter {
public:
    explicit LineWriter(std::FILE* out) : m_out(out) {}
    void line(const json& value) {
        const std::string text = to_wire(value) + "\n";
        std::lock_guard lock(m_mutex);
        std::fwrite(text.data(), 1, text.size(), m_out);
        std::fflush(m_out);
    }

private:
    std::mutex m_mutex;
    std::FILE* m_out;
};

// The protocol keeps the real standard output to itself; whatever the back end prints there
// (the bridge's "listening on" line) goes to standard error instead.
std::FILE* take_stdout_for_protocol() {
    std::fflush(stdout);
    int fd = ::dup(STDOUT_FILENO);
    if (fd < 0) return stdout;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        return stdout;
    }
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return f;
}

class LineEmitter final : public EventEmitter {
public:
    explicit LineEmitter(LineWriter& out) : m_out(out) {}
    void emit(const std::string& event, const json& payload) override {
        m_out.line(json{{"event", event}, {"payload", payload}});
    }

private:
    LineWriter& m_out;
};

void handle_line(const std::string& line, const StateRegistry& states, LineWriter& out) {
    const json call = parse_json(line);
    if (call.is_discarded() || !call.is_object() || !call.contains("cmd") ||
        !call["cmd"].is_string()) {
        out.line(json{{"err", "malformed call: expected {\"cmd\": text, \"args\": object}"}});
        return;
    }
    InvokeRequest request;
    request.cmd = call["cmd"].get<std::string>();
    request.args = call.value("args", json::object());
    request.respond = [&out](Result<json> answer) {
        if (answer)
            out.line(json{{"ok", std::move(*answer)}});
        else
            out.line(json{{"err", answer.error()}});
    };
    const std::string name = request.cmd;
    if (!invoke_handler(std::move(request), states))
        out.line(json{{"err", "Command " + name + " not found"}});
}

int run_driver() {
    // A reader that has gone away must not kill the driver mid-line.
    std::signal(SIGPIPE, SIG_IGN);
    static LineWriter out(take_stdout_for_protocol());
    auto emitter = std::make_shared<LineEmitter>(out);

    // As start-up: the terminal table, the notes store loaded once, the rope list.
    StateRegistry states;
    states.manage(std::make_shared<AppEvents>(AppEvents{emitter}));
    auto pty = std::make_shared<PtyState>();
    states.manage(pty);
    auto notes = NotesInner::load();
    states.manage(notes);
    auto ropes = std::make_shared<ConnectionsState>();
    states.manage(ropes);

    // As the setup step: skills (QUORVANE_NO_INSTALL_SKILLS=1 skips them), the bridge server
    // with its callbacks, then the status poller.
    if (Status st = install_skills(); !st)
        std::fprintf(stderr, "[Quorvane] install_skills failed (continuing): %s\n",
                     st.error().c_str());
    auto ipc = start_ipc_server(pty, notes, ropes, make_ipc_callbacks(emitter));
    if (!ipc) {
        std::fprintf(stderr, "Quorvane IPC-Server konnte nicht starten: %s\n", ipc.error().c_str());
        return 101;
    }
    states.manage(*ipc);
    start_status_poller(emitter, pty);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        handle_line(line, states, out);
    }
    return 0;
}

} // namespace
} // namespace qv

int main() {
    int code = 1;
    try {
        code = qv::run_driver();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv_driver: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "qv_driver: unknown error\n");
    }
    std::fflush(nullptr);
    // Reader, writer and bridge threads are never joined; leave without running destructors
    // under their feet.
    std::_Exit(code);
}
