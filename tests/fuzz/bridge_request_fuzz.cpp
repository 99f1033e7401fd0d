// One request line through the bridge as a connection serves it: parse, token check and
// dispatch to the real handlers over real states (terminal table, notes, ropes, roles).
// "$TOK" in the input stands for the caller's token, so inputs also get past the token check.

#include "fuzz_home.hpp"

#include <ipc/connection.hpp>
#include <ipc/handler.hpp>
#include <ipc/ipc_server.hpp>
#include <terminal/pty_state.hpp>
#include <terminal/screen.hpp>
#include <workspace/connections.hpp>
#include <workspace/notes.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace qv;

// Time passes only by sleeping, at once: an ask that waits gives up without a real wait.
class InstantClock final : public AskClock {
public:
    time_point now() override { return m_now; }
    void sleep(std::chrono::milliseconds d) override { m_now += d; }

private:
    time_point m_now{};
};

// Terminals listed without a process: their screens are read, input to them finds no writer.
void add_terminal(PtyState& pty, const std::string& id, const std::string& name,
                  const std::string& token) {
    auto session = std::make_unique<TerminalSession>();
    session->name = name;
    session->bridge_token = token;
    session->screen = std::make_unique<Screen>(24, 80);
    session->screen->feed("$ ");
    auto guard = pty.lock();
    (*guard)[id] = std::move(session);
}

struct World {
    std::string home = fuzz::make_scratch_home();
    ServerContext context;
    std::string token = IpcServer::issue_token();

    World() {
        context.server = std::make_shared<IpcServer>("qv-fuzz.sock", home, std::nullopt);
        context.pty = std::make_shared<PtyState>();
        context.notes = NotesInner::load(home + "/notes");
        context.connections = std::make_shared<ConnectionsState>();
        context.clock = std::make_shared<InstantClock>();
        add_terminal(*context.pty, "t1", "Alice", token);
        add_terminal(*context.pty, "t2", "Bob", IpcServer::issue_token());
        context.connections->add("t1", "t2");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    std::string line(reinterpret_cast<const char*>(data), size);
    for (std::size_t at; (at = line.find("$TOK")) != std::string::npos;)
        line.replace(at, 4, world.token);
    const std::string reply = reply_for_request_line(line, world.context);
    // Exactly one line, also for a line that is not UTF-8.
    if (reply.empty() || reply.back() != '\n' || reply.find('\n') != reply.size() - 1)
        __builtin_trap();
    // Terminals a request removed come back, so later inputs still find them.
    for (auto [id, name] : {std::pair{"t1", "Alice"}, std::pair{"t2", "Bob"}}) {
        if (!world.context.pty->lock().find(id))
            add_terminal(*world.context.pty, id, name,
                         id == std::string("t1") ? world.token : IpcServer::issue_token());
    }
    return 0;
}
