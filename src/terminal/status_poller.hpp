#pragma once

#include <core/emitter.hpp>
#include <terminal/pty_state.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

inline constexpr std::chrono::milliseconds kStatusPollPeriod{300};

struct StatusTracker {
    std::string prev_text;
    std::string cur_text;
    std::chrono::steady_clock::time_point changed_at;
    std::string last_status; // empty before the first report
    std::uint64_t bell_seen = 0;
    std::uint64_t marker_seen = 0;
    // The session and screen state cur_text was taken from.
    std::uint64_t serial = 0;
    std::uint64_t screen_changes = 0;
};

using StatusTrackers = std::unordered_map<std::string, StatusTracker>;

// One cycle: snapshot under the lock, classify without it. Returns (terminal id, status text)
// pairs to send: changes in the table's order, then "done" for every terminal that has gone.
std::vector<std::pair<std::string, std::string>>
status_changes(PtyState& state, StatusTrackers& trackers,
               std::chrono::steady_clock::time_point now);

// Injected time for tests: `now` gives the time, `sleep` waits and returns false to stop.
struct PollerClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<bool(std::chrono::milliseconds)> sleep;
};

// Runs cycles, the first at once, sending "terminal:status" {"status", "terminalId"} for each
// change, until `clock.sleep` returns false.
void run_status_poller(EventEmitter& emitter, PtyState& state, const PollerClock& clock);

// The real poller: steady clock, 300 ms sleeps, never returns. Catches everything.
[[noreturn]] void status_poller_loop(std::shared_ptr<EventEmitter> emitter,
                                     std::shared_ptr<PtyState> state);

// Starts status_poller_loop on a detached thread.
void start_status_poller(std::shared_ptr<EventEmitter> emitter, std::shared_ptr<PtyState> state);

} // namespace qv
