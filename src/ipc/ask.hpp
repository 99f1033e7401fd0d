#pragma once

#include <core/json.hpp>
#include <ipc/ask_clock.hpp>
#include <ipc/handler.hpp>
#include <terminal/input.hpp>
#include <terminal/snapshot.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// One target terminal as the ask sees it: its input and its screen. The real one is a session
// of the table; tests script one.
class AskTarget {
public:
    virtual ~AskTarget() = default;
    // Writes and waits until the bytes are taken.
    virtual InputWriteResult write(std::string_view bytes) = 0;
    // Screen text, bell and marker counts; none once the terminal has gone.
    virtual std::optional<SessionSnapshot> snapshot() = 0;
    // The marked screen text; none once the terminal has gone.
    virtual std::optional<std::string> marked_text() = 0;
};

// Whether the asking terminal is still there to hear the answer; empty: always.
using CallerPresent = std::function<bool()>;

// Longest wait for a turn at a busy target. A peer that answers in a few seconds serves a full
// line (40 asks from 8 terminals) well within it, and two asks ahead that each run into the
// 120 s limit still hand over in time; past it the peer is stuck in long work and the caller
// is told so instead of waiting unseen.
inline constexpr std::chrono::seconds kMaxTurnWait{300};

// "'<name>' is busy answering earlier asks (no turn within 300 s)".
std::string busy_target_error(const std::string& target_name);

// Types the prompt, waits 40 ms, types a carriage return and watches the screen until the
// target is idle or awaits input (quiet threshold 2 s), showed no change within the first 8 s,
// has gone, or 120 s have passed. The reply object; `target_name` quotes the target in errors.
// A caller that goes meanwhile ends the watch: the reply then goes to nobody.
json run_ask(AskTarget& target, AskClock& clock, const std::string& target_name,
             const std::string& prompt, const CallerPresent& caller_present = {});

// The whole ask of `caller` to the terminal named `target_name`: name lookup, rope check, the
// target's turn (in arrival order, at most kMaxTurnWait), then run_ask. Used by the single and
// the batch ask.
json ask_terminal(ServerContext& context, const std::string& caller, const std::string& target_name,
                  const std::string& prompt, const CallerPresent& caller_present = {});

} // namespace qv
