#include <ipc/ask.hpp>

#include <core/utf8.hpp>
#include <ipc/ask_turns.hpp>
#include <ipc/texts.hpp>
#include <terminal/cell_width.hpp>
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

// The serial of the session under `id`; none when there is none.
std::optional<std::uint64_t> serial_of(PtyState& pty, const std::string& id) {
    auto guard = pty.lock();
    const TerminalSession* s = guard.find(id);
    if (!s) return std::nullopt;
    return s->serial;
}

// One start of a session of the table, looked up by id and serial at every step: a terminal
// started again under the id is another target, which takes no input of this one's.
class PtyAskTarget final : public AskTarget {
public:
    PtyAskTarget(PtyState& pty, std::string id, std::uint64_t serial)
        : m_pty(pty), m_id(std::move(id)), m_serial(serial) {}
    InputWriteResult write(std::string_view bytes) override {
        return write_terminal_input(m_pty, m_id, bytes, m_serial);
    }
    std::optional<SessionSnapshot> snapshot() override { return snapshot_session(m_pty, m_id); }
    std::optional<std::string> marked_text() override {
        return marked_screen_text_of(m_pty, m_id, m_serial);
    }

private:
    PtyState& m_pty;
    std::string m_id;
    std::uint64_t m_serial;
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

// One backspace for each cell's cluster of `typed`, as the terminal counts them: a line editor
// drops a letter with its accent, a keycap or a joined emoji family at one backspace, and one
// backspace more would eat what stood on the line before the prompt.
std::string erase_typed(std::string_view typed) {
    std::string dels;
    std::uint32_t props = 0;
    for (std::size_t i = 0; i < typed.size();) {
        const char32_t c = next_scalar(typed, i);
        // A control joins nothing, and nothing joins it.
        props = c < 0x20 || c == 0x7f ? 0 : char_properties(c, props);
        if (!joins(props)) dels += '\x7f';
    }
    return dels;
}

enum class Freed { Yes, TimedOut, Stopped, NoReaction };

// Watches on, from where the ask before left it, a target that still worked when that ask's
// watch ended, until the target awaits input or is idle after showing something new, as the
// ask's own watch would see it, or has gone (or started again: its successor runs nothing of the
// ask's). No give-up after 8 s without change and no 120 s limit here: that the command runs on is
// what is waited out, up to this ask's own `deadline`. A screen that had shown nothing new for
// kMaxTurnWait since that ask's carriage return when this ask `joined` is not waited for: the
// target shows no sign of taking the prompt, and every ask after would otherwise wait its whole
// bound again to be refused. One that joined before keeps its bound: a silent build or a
// thinking agent may well answer after all.
Freed watch_until_free(AskTarget& target, AskClock& clock, AskWatch& watch,
                       AskClock::time_point joined, AskClock::time_point deadline,
                       const std::function<bool()>& go_on) {
    for (;;) {
        if (!go_on()) return Freed::Stopped;
        auto snap = target.snapshot();
        if (!snap || snap->serial != watch.serial()) return Freed::Yes;
        const auto now = clock.now();
        const AskWatch::Seen seen = watch.look(std::move(*snap), now);
        if (seen == AskWatch::Seen::Awaiting) return Freed::Yes;
        if (seen == AskWatch::Seen::Idle && watch.shown_new()) return Freed::Yes;
        const bool no_reaction = !watch.shown_new() && now - watch.start() >= kMaxTurnWait;
        if (no_reaction && joined - watch.start() >= kMaxTurnWait) return Freed::NoReaction;
        if (now >= deadline) return no_reaction ? Freed::NoReaction : Freed::TimedOut;
        clock.sleep(kPollInterval);
    }
}

} // namespace

std::string busy_target_error(const std::string& target_name) {
    return "'" + target_name + "' is busy answering earlier asks (no turn within " +
           std::to_string(kMaxTurnWait.count()) + " s)";
}

std::string no_reaction_error(const std::string& target_name) {
    return "'" + target_name + "' has not reacted to an earlier ask (no change within " +
           std::to_string(kMaxTurnWait.count()) + " s)";
}

AskRun run_ask(AskTarget& target, AskClock& clock, const std::string& target_name,
               const std::string& prompt, const AskCheck& check,
               const CallerPresent& caller_present) {
    if (auto f = write_failure(target.write(prompt), target_name)) return {*f, std::nullopt};
    clock.sleep(kCarriageReturnDelay);
    // The rope may have been cut, or the caller gone, while the prompt stood unsent: it is taken
    // back instead of sent, so that nothing of it is left for the next ask's prompt to join.
    if (auto refusal = check ? check() : std::nullopt) {
        (void)target.write(erase_typed(prompt));
        return {std::move(*refusal), std::nullopt};
    }
    // The baselines are taken just before the carriage return: the input is written outside
    // the table's lock, so a fast target's answer could otherwise already be in them, and the
    // ask would see no change and wait the full 8 s.
    auto base = target.snapshot();
    if (!base) return {wire::error_reply(no_terminal(target_name)), std::nullopt};
    if (auto f = write_failure(target.write("\r"), target_name)) return {*f, std::nullopt};

    const auto start = clock.now();
    const auto deadline = start + kMaxWait;
    AskWatch watch(*base, start);
    bool awaiting = false;
    bool finished = false;
    for (;;) {
        clock.sleep(kPollInterval);
        // Watching on would hold the target's turn for an answer nobody hears; the next ask
        // still waits for the command to end.
        if (caller_present && !caller_present()) return {caller_gone(), std::move(watch)};
        // The prompt went to a process that is no more: whatever the screen showed is not its
        // answer, and an empty success would read as one.
        auto snap = target.snapshot();
        if (!snap) {
            AskRun ended{wire::error_reply(texts::ended_while_watching(target_name)), std::nullopt};
            ended.target_ended = true;
            return ended;
        }
        if (snap->serial != watch.serial())
            return {wire::error_reply(texts::started_again_while_watching(target_name)),
                    std::nullopt};
        const auto now = clock.now();
        const AskWatch::Seen seen = watch.look(std::move(*snap), now);
        if (seen == AskWatch::Seen::Unchanged &&
            std::chrono::duration_cast<std::chrono::seconds>(now - start).count() >
                kNoChangeSeconds)
            break;
        if (seen == AskWatch::Seen::Awaiting || seen == AskWatch::Seen::Idle) {
            awaiting = seen == AskWatch::Seen::Awaiting;
            // Quiet after nothing but a scroll ends the watch, but the command may well run on.
            finished = awaiting || watch.shown_new();
            break;
        }
        if (now >= deadline) break;
    }
    std::string output = target.marked_text().value_or("");
    json reply = wire::ok_reply(json{{"awaitingInput", awaiting}, {"output", std::move(output)}});
    if (finished) return {std::move(reply), std::nullopt};
    return {std::move(reply), std::move(watch)};
}

json ask_in_turn(AskTurns& turns, const std::string& target_id, AskTarget& target, AskClock& clock,
                 const std::string& target_name, const std::string& prompt, const AskCheck& check,
                 const CallerPresent& caller_present) {
    // A line break would run the prompt's first line on its own, before the rest of it is
    // typed: such a prompt is refused whole.
    if (prompt.find_first_of("\r\n") != std::string::npos)
        return wire::error_reply(texts::kPromptHoldsLineBreak);
    AskTurns::Ticket ticket = turns.join(target_id);
    const auto joined = clock.now();
    const auto deadline = joined + kMaxTurnWait;
    std::optional<json> refusal;
    const auto go_on = [&] {
        if (turns.started_again(ticket)) {
            refusal = wire::error_reply(texts::started_again_while_waiting(target_name));
        } else if (caller_present && !caller_present()) {
            refusal = caller_gone();
        } else if (check) {
            refusal = check();
        }
        return !refusal;
    };
    switch (turns.wait(ticket, clock, deadline, go_on)) {
    case AskTurns::Wait::Mine:
        break;
    case AskTurns::Wait::TimedOut:
        return wire::error_reply(busy_target_error(target_name));
    case AskTurns::Wait::Stopped:
        return std::move(*refusal);
    }
    if (auto unfinished = ticket.take_unfinished()) {
        const Freed freed = watch_until_free(target, clock, *unfinished, joined, deadline, go_on);
        if (freed != Freed::Yes) {
            // The command still runs: the next ask waits for it as this one did.
            ticket.leave_unfinished(std::move(*unfinished));
            if (freed == Freed::Stopped) return std::move(*refusal);
            if (freed == Freed::NoReaction)
                return wire::error_reply(no_reaction_error(target_name));
            return wire::error_reply(busy_target_error(target_name));
        }
    }
    // The rope or the target may have changed while the turn came: checked again at the last
    // moment before anything is typed.
    if (!go_on()) return std::move(*refusal);
    const AskCheck before_return = [&]() -> std::optional<json> {
        if (go_on()) return std::nullopt;
        return std::move(*refusal);
    };
    AskRun run = run_ask(target, clock, target_name, prompt, before_return, caller_present);
    // The bridge ends a terminal it starts again before the new start is in the table.
    if (run.target_ended && turns.started_again(ticket))
        return wire::error_reply(texts::started_again_while_watching(target_name));
    if (run.unfinished) ticket.leave_unfinished(std::move(*run.unfinished));
    return std::move(run.reply);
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
    // The start of the terminal this ask is for: one started again under the id later is
    // not asked.
    const auto serial = serial_of(*context.pty, *id);
    if (!serial) return wire::error_reply(no_terminal(target_name));
    PtyState& pty = *context.pty;
    context.turns->forget_ended([&pty](const std::string& target_id, std::uint64_t s) {
        return serial_of(pty, target_id) == s;
    });
    const AskCheck check = [&]() -> std::optional<json> {
        const auto now = serial_of(pty, *id);
        if (!now) return wire::error_reply(no_terminal(target_name));
        if (*now != *serial)
            return wire::error_reply(texts::started_again_while_waiting(target_name));
        if (!context.connections->is_connected(caller, *id))
            return wire::error_reply(texts::not_connected_to(target_name));
        return std::nullopt;
    };
    // Turns are kept per terminal id: two same-named terminals are two lines.
    PtyAskTarget target(pty, *id, *serial);
    return ask_in_turn(*context.turns, *id, target, *context.clock, target_name, prompt, check,
                       caller_present);
}

json ipc_ask(const IpcRequest& request, ServerContext& context) {
    return ask_terminal(context, request.terminal_id, request.target, request.prompt,
                        request.caller_present);
}

} // namespace qv
