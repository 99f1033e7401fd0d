#pragma once

#include <core/json.hpp>
#include <ipc/ask_clock.hpp>
#include <ipc/handler.hpp>
#include <terminal/input.hpp>
#include <terminal/snapshot.hpp>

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

// Types the prompt, waits 40 ms, types a carriage return and watches the screen until the
// target is idle or awaits input (quiet threshold 2 s), showed no change within the first 8 s,
// has gone, or 120 s have passed. The reply object; `target_name` quotes the target in errors.
json run_ask(AskTarget& target, AskClock& clock, const std::string& target_name,
             const std::string& prompt);

// The whole ask of `caller` to the terminal named `target_name`: name lookup, rope check, then
// run_ask. Used by the single and the batch ask.
json ask_terminal(ServerContext& context, const std::string& caller, const std::string& target_name,
                  const std::string& prompt);

} // namespace qv
