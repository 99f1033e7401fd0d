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

struct StatusChange {
    std::string terminal_id;
    std::string status;
    std::uint64_t serial = 0; // the session it is about
};

// One cycle: snapshot under the lock, classify without it, and keep each reported status in
// its session. Returns the changes to send in the table's order, then "done" for every
// terminal that has gone. A session started again under an id is a new terminal: its first
// status is reported whatever the one before it last had.
std::vector<StatusChange> status_changes(PtyState& state, StatusTrackers& trackers,
                                         std::chrono::steady_clock::time_point now);

// Injected time for tests: `now` gives the time, `sleep` waits and returns false to stop.
struct PollerClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<bool(std::chrono::milliseconds)> sleep;
};

// Runs cycles, the first at once, sending "terminal:status" {"serial", "status", "terminalId"}
// for each change, until `clock.sleep` returns false.
void run_status_poller(EventEmitter& emitter, PtyState& state, const PollerClock& clock);

// The real poller: steady clock, 300 ms sleeps, never returns. Catches everything.
[[noreturn]] void status_poller_loop(std::shared_ptr<EventEmitter> emitter,
                                     std::shared_ptr<PtyState> state);

// Starts status_poller_loop on a detached thread.
void start_status_poller(std::shared_ptr<EventEmitter> emitter, std::shared_ptr<PtyState> state);

} // namespace qv
