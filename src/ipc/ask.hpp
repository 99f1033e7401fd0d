#pragma once

#include <core/json.hpp>
#include <ipc/ask_clock.hpp>
#include <ipc/ask_turns.hpp>
#include <ipc/ask_watch.hpp>
#include <ipc/handler.hpp>
#include <terminal/input.hpp>
#include <terminal/snapshot.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// One target terminal as the ask sees it: its input and its screen. The real one is one start
// of a session of the table; tests script one.
class AskTarget {
public:
    virtual ~AskTarget() = default;
    // Writes and waits until the bytes are taken.
    virtual InputWriteResult write(std::string_view bytes) = 0;
    // Screen text, bell and marker counts, and which start of the terminal it is (its serial:
    // one started again under the id shows its own); none once the terminal has gone.
    virtual std::optional<SessionSnapshot> snapshot() = 0;
    // The marked screen text; none once the terminal has gone.
    virtual std::optional<std::string> marked_text() = 0;
};

// Whether the asking terminal is still there to hear the answer; empty: always.
using CallerPresent = std::function<bool()>;

// Why an ask that waits may not type after all: the refusal to reply (its target has gone or
// started again, the rope was cut); none while it may. Empty: it always may.
using AskCheck = std::function<std::optional<json>()>;

// Longest wait of a queued ask, for its turn and for the target to finish what the asks
// before it typed. A peer that answers in a few seconds serves a full line (40 asks from 8
// terminals) well within it, and an ask queued behind a command that runs up to five minutes
// in all, well past the 120 s one ask watches, still gets its turn; past it the peer is stuck
// in long work and the caller is told so instead of waiting unseen.
inline constexpr std::chrono::seconds kMaxTurnWait{300};

// "'<name>' is busy answering earlier asks (no turn within 300 s)".
std::string busy_target_error(const std::string& target_name);
// "'<name>' has not reacted to an earlier ask (no change within 300 s)": the screen showed nothing
// new (at most the carriage return's scroll) from that ask's carriage return on for the whole
// bound of a turn.
std::string no_reaction_error(const std::string& target_name);

// One ask's typing and watching, and how it left the target.
struct AskRun {
    json reply;
    // Set when the watch ended while the target may still work (no change within the first
    // 8 s, quiet after nothing but a scroll, the 120 s limit, the caller gone): the next ask at
    // the target watches on from here.
    std::optional<AskWatch> unfinished;
    // The target ended while the ask watched it (the reply says so).
    bool target_ended = false;
};

// Types the prompt, waits 40 ms, checks `check` (a refusal takes the prompt back and sends no
// carriage return), types a carriage return and watches the screen until the target is idle or
// awaits input (quiet threshold 2 s), showed no change within the first 8 s, or 120 s have
// passed. A target that ends or starts again meanwhile fails the ask with a text that says so.
// The reply object; `target_name` quotes the target in errors. A caller that goes meanwhile
// ends the watch: the reply then goes to nobody.
AskRun run_ask(AskTarget& target, AskClock& clock, const std::string& target_name,
               const std::string& prompt, const AskCheck& check = {},
               const CallerPresent& caller_present = {});

// An ask that takes its turn in `target_id`'s line of `turns`: waits, at most kMaxTurnWait
// from joining, for every ask before it and then for the target to finish what they left
// running (a target that has shown nothing new since an earlier ask's carriage return for
// kMaxTurnWait is refused at once); checks `check` and the caller while it waits, once more
// just before typing (a refusal types nothing) and before the carriage return; then run_ask,
// leaving its watch to the next ask when the target still works.
json ask_in_turn(AskTurns& turns, const std::string& target_id, AskTarget& target, AskClock& clock,
                 const std::string& target_name, const std::string& prompt, const AskCheck& check,
                 const CallerPresent& caller_present = {});

// The whole ask of `caller` to the terminal named `target_name`: name lookup, rope check, then
// ask_in_turn at that start of the terminal, checking that the rope still stands and the
// terminal is the same start. Used by the single and the batch ask.
json ask_terminal(ServerContext& context, const std::string& caller, const std::string& target_name,
                  const std::string& prompt, const CallerPresent& caller_present = {});

} // namespace qv
