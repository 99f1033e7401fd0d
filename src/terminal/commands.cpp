/*
 * Carries out the front end's terminal commands on the shared PtyState table and turns a session's
 * output into emitted events. pty_write, pty_replay, pty_ack and pty_kill hold the table's lock
 * only long enough to find the session and copy out its shared writer, flow or replay log, then
 * use those outside the lock. pty_resize, pty_sessions and pty_get_scrollback do their work under
 * the lock. pty_write and pty_resize both call type_held_command, so a session's held start
 * command goes ahead of other input.
 */
#include <terminal/commands.hpp>

#include <core/home.hpp>
#include <terminal/pty_handle.hpp>
#include <terminal/pty_writer.hpp>
#include <terminal/spawn.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <vector>

namespace qv {

// A chunk becomes "pty:output", flagged to go ahead when facts.answers_input or facts.held is set;
// no chunk becomes "pty:exit". The if-initializer tests the serial against zero, so a serial of 0
// is sent as no serial at all. Any exception from the emitter stops here and never reaches the
// caller.
void emit_pty_event(EventEmitter& emitter, const std::string& terminal_id,
                    const std::optional<std::string>& chunk, const OutputFacts& facts) {
    try {
        if (chunk)
            emitter.emit_data("pty:output", {{"terminalId", terminal_id}}, *chunk,
                              facts.answers_input || facts.held);
        else if (const std::uint64_t serial = facts.session_serial)
            emitter.emit("pty:exit", {{"serial", serial}, {"terminalId", terminal_id}});
        else
            emitter.emit("pty:exit", {{"terminalId", terminal_id}});
    } catch (...) {
        // A failure to send is ignored.
    }
}

OutputSink make_pty_event_sink(std::shared_ptr<EventEmitter> emitter) {
    // The lambda owns the emitter, so every copy of the sink keeps it alive; a null emitter makes
    // the sink drop every event.
    return [emitter = std::move(emitter)](const std::string& id,
                                          const std::optional<std::string>& chunk,
                                          const OutputFacts& facts) {
        if (emitter) emit_pty_event(*emitter, id, chunk, facts);
    };
}

Result<nlohmann::json> pty_spawn(const std::shared_ptr<PtyState>& state,
                                 TerminalEnvSource* env_source, const std::string& terminal_id,
                                 const std::string& name, std::uint16_t rows, std::uint16_t cols,
                                 const std::optional<std::string>& command, OutputSink sink) {
    // The working folder comes from home_text(), and the sink is moved into the new session.
    Status st = spawn_terminal(state, terminal_id, name, command, home_text(), rows, cols,
                               std::move(sink), env_source);
    if (!st.ok()) return err(st.error());
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> pty_write(PtyState& state, const std::string& terminal_id,
                                 const std::string& data) {
    std::shared_ptr<PtyWriter> writer;
    std::shared_ptr<OutputFlow> flow;
    {
        // Only the writer and flow are copied out under the lock; the held command is typed while
        // the lock is still held.
        auto guard = state.lock();
        if (TerminalSession* s = guard.find(terminal_id)) {
            type_held_command(*s); // the start command first
            writer = s->writer;
            flow = s->flow;
        }
    }
    // An unknown id, or a session without a writer, is no error.
    if (!writer) return nlohmann::json(nullptr);
    // Before the write: the echo may be read before enqueue returns.
    if (flow) flow->note_input();
    Status st = writer->enqueue(data);
    if (!st.ok()) return err(st.error());
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> pty_resize(PtyState& state, const std::string& terminal_id,
                                  std::uint16_t rows, std::uint16_t cols) {
    auto guard = state.lock();
    TerminalSession* s = guard.find(terminal_id);
    if (!s) return nlohmann::json(nullptr);
    // The pty is resized first: if that fails, the error is returned before rows, cols and the
    // screen model change, so the stored size stays that of the pty.
    if (s->master) {
        Status st = s->master->resize(rows, cols);
        if (!st.ok()) return err(st.error());
    }
    s->rows = rows;
    s->cols = cols;
    // The screen model is clamped to a sane size; the pty got exactly what was asked.
    if (s->screen) s->screen->resize(rows, cols);
    // A recruit's first size from its node: its start command runs at that size.
    type_held_command(*s);
    return nlohmann::json(nullptr);
}

namespace {
// Returns a shared copy, so the flow stays alive after the lock is released, even if the session
// is removed meanwhile.
std::shared_ptr<OutputFlow> flow_of(PtyState& state, const std::string& terminal_id) {
    auto guard = state.lock();
    TerminalSession* s = guard.find(terminal_id);
    return s ? s->flow : nullptr;
}
} // namespace

Result<nlohmann::json> pty_kill(PtyState& state, const std::string& terminal_id) {
    // A reader held back by a page that stopped drawing would never see the end of output.
    if (auto flow = flow_of(state, terminal_id)) flow->release();
    kill_terminal(state, terminal_id);
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> pty_ack(PtyState& state, const std::string& terminal_id,
                               std::uint32_t length) {
    if (auto flow = flow_of(state, terminal_id)) flow->acknowledge(length);
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> pty_get_scrollback(PtyState& state, const std::string& terminal_id) {
    auto guard = state.lock();
    const TerminalSession* s = guard.find(terminal_id);
    // A copy taken under the lock; an unknown id gives an empty string.
    return nlohmann::json(s ? s->scrollback : std::string());
}

Result<nlohmann::json> pty_replay(PtyState& state, EventEmitter& emitter,
                                  const std::string& terminal_id) {
    std::shared_ptr<ReplayLog> log;
    std::shared_ptr<OutputFlow> flow;
    {
        auto guard = state.lock();
        if (TerminalSession* s = guard.find(terminal_id)) {
            log = s->replay;
            flow = s->flow;
        }
    }
    // Also false for a session that has no replay log.
    if (!log) return nlohmann::json(false);
    // The page before may have been far behind: the new one must not wait for it.
    if (flow) flow->drop_consumer();
    // Each piece of the log is emitted outside the table's lock, so a slow send does not hold up
    // other commands.
    log->replay([&](const std::string& text) {
        try {
            emitter.emit_data("pty:replay", {{"terminalId", terminal_id}}, text);
        } catch (...) {
            // A failure to send is ignored, as for output.
        }
    });
    return nlohmann::json(true);
}

Result<nlohmann::json> pty_sessions(PtyState& state) {
    // Entries are paired with their serial and sorted after the lock is released, so the list
    // comes out in serial order whatever order the table yields them in.
    struct Listed {
        std::uint64_t serial;
        nlohmann::json entry;
    };
    std::vector<Listed> listed;
    {
        auto guard = state.lock();
        for (const auto& [id, s] : guard.map()) {
            // A terminal marked by mark_page_terminal is listed with "attached" false.
            nlohmann::json e = {{"attached", !s->page_node},
                                {"name", s->name},
                                {"serial", s->serial},
                                {"terminalId", id}};
            if (s->command) e["command"] = *s->command;
            if (!s->status.empty()) e["status"] = s->status;
            listed.push_back({s->serial, std::move(e)});
        }
    }
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.serial < b.serial; });
    nlohmann::json out = nlohmann::json::array();
    for (auto& l : listed)
        out.push_back(std::move(l.entry));
    return out;
}

void mark_page_terminal(PtyState& state, const std::string& terminal_id) {
    auto guard = state.lock();
    if (TerminalSession* s = guard.find(terminal_id)) s->page_node = true;
}

} // namespace qv
