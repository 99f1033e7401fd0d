#include <ipc/ask.hpp>

#include <ipc/ask_turns.hpp>
#include <ipc/texts.hpp>
#include <terminal/attention.hpp>
#include <terminal/texts.hpp>
#include <workspace/connections.hpp>

namespace qv {
namespace {

using namespace std::chrono_literals;

constexpr auto kCarriageReturnDelay = 40ms;
constexpr auto kPollInterval = 100ms;
constexpr auto kMaxWait = 120s;
// Whole seconds without any change after which a target counts as not reacting (8 s).
constexpr long kNoChangeSeconds = 7;

// A session of the table, looked up by id at every step.
class PtyAskTarget final : public AskTarget {
public:
    PtyAskTarget(PtyState& pty, std::string id) : m_pty(pty), m_id(std::move(id)) {}
    InputWriteResult write(std::string_view bytes) override {
        return write_terminal_input(m_pty, m_id, bytes);
    }
    std::optional<SessionSnapshot> snapshot() override { return snapshot_session(m_pty, m_id); }
    std::optional<std::string> marked_text() override { return marked_screen_text_of(m_pty, m_id); }

private:
    PtyState& m_pty;
    std::string m_id;
};

std::string no_terminal(const std::string& name) {
    return texts::no_terminal_named(name);
}

// The failure reply for a write, or null when it went through.
std::optional<json> write_failure(const InputWriteResult& w, const std::string& name) {
    switch (w.kind) {
    case InputWriteResult::Kind::Written:
        return std::nullopt;
    case InputWriteResult::Kind::NoTerminal:
        return wire::error_reply(no_terminal(name));
    case InputWriteResult::Kind::Failed:
        break;
    }
    return wire::error_reply(w.error);
}

// The reply of an ask whose caller has gone; nobody reads it.
json caller_gone() {
    return wire::error_reply("the asking terminal has gone");
}

} // namespace

std::string busy_target_error(const std::string& target_name) {
    return "'" + target_name + "' is busy answering earlier asks (no turn within " +
           std::to_string(kMaxTurnWait.count()) + " s)";
}

json run_ask(AskTarget& target, AskClock& clock, const std::string& target_name,
             const std::string& prompt, const CallerPresent& caller_present) {
    if (auto f = write_failure(target.write(prompt), target_name)) return *f;
    clock.sleep(kCarriageReturnDelay);
    // The baselines are taken just before the carriage return: the input is written outside
    // the table's lock, so a fast target's answer could otherwise already be in them, and the
    // ask would see no change and wait the full 8 s.
    auto base_snapshot = target.snapshot();
    if (!base_snapshot) return wire::error_reply(no_terminal(target_name));
    const SessionSnapshot base = std::move(*base_snapshot);
    if (auto f = write_failure(target.write("\r"), target_name)) return *f;

    const auto start = clock.now();
    const auto deadline = start + kMaxWait;
    std::string current = base.screen_text;
    std::string previous = current;
    auto last_change = start;
    bool change_seen = false;
    bool awaiting = false;
    for (;;) {
        clock.sleep(kPollInterval);
        // Watching on would hold the target's turn for an answer nobody hears.
        if (caller_present && !caller_present()) return caller_gone();
        auto snap = target.snapshot();
        if (!snap) break;
        const auto now = clock.now();
        const bool bell = snap->bell_count > base.bell_count;
        const OscMarker marker =
            snap->marker_count > base.marker_count ? snap->last_marker : OscMarker::None;
        bool classify = true;
        if (snap->screen_text == current) {
            if (!change_seen) {
                auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
                if (whole > kNoChangeSeconds) break;
                classify = false;
            }
        } else {
            previous = std::move(current);
            current = std::move(snap->screen_text);
            last_change = now;
        }
        if (classify) {
            auto status = classify_attention(previous, current, now - last_change, QUIET_THRESHOLD,
                                             bell, {}, marker);
            if (status == TerminalStatus::Awaiting) {
                awaiting = true;
                break;
            }
            if (status == TerminalStatus::Idle) break;
            change_seen = true;
        }
        if (now >= deadline) break;
    }
    std::string output = target.marked_text().value_or("");
    return wire::ok_reply(json{{"awaitingInput", awaiting}, {"output", std::move(output)}});
}

json ask_terminal(ServerContext& context, const std::string& caller, const std::string& target_name,
                  const std::string& prompt, const CallerPresent& caller_present) {
    if (target_name.empty()) return wire::error_reply("ask requires a target name");
    auto id = context.terminal_named(caller, target_name);
    if (!id) return wire::error_reply(no_terminal(target_name));
    // Asking oneself fails here too: no rope joins a node with itself.
    if (!context.connections->is_connected(caller, *id)) {
        return wire::error_reply(texts::not_connected_to(target_name));
    }
    // Turns are kept per terminal id: two same-named terminals are two lines.
    AskTurns::Ticket ticket = context.turns->join(*id);
    AskClock& clock = *context.clock;
    switch (context.turns->wait(ticket, clock, clock.now() + kMaxTurnWait, caller_present)) {
    case AskTurns::Wait::Mine:
        break;
    case AskTurns::Wait::TimedOut:
        return wire::error_reply(busy_target_error(target_name));
    case AskTurns::Wait::CallerGone:
        return caller_gone();
    }
    PtyAskTarget target(*context.pty, *id);
    return run_ask(target, clock, target_name, prompt, caller_present);
}

json ipc_ask(const IpcRequest& request, ServerContext& context) {
    return ask_terminal(context, request.terminal_id, request.target, request.prompt,
                        request.caller_present);
}

} // namespace qv
