#pragma once

#include <terminal/pty_state.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct SessionSnapshot {
    std::string terminal_id;
    std::string screen_text;
    std::uint64_t bell_count = 0;
    std::uint64_t marker_count = 0;
    OscMarker last_marker = OscMarker::None;
};

// Every session, in the table's own order. Takes the lock in the caller: pass its guard.
std::vector<SessionSnapshot> snapshot_sessions(const PtyState::Guard& guard);

// One session (takes and releases the lock); null when it is gone.
std::optional<SessionSnapshot> snapshot_session(PtyState& state, const std::string& terminal_id);

// The session's marked screen text (takes and releases the lock); null when it is gone.
std::optional<std::string> marked_screen_text_of(PtyState& state, const std::string& terminal_id);

// Id of the first session, in the table's own order, whose display name equals `name` byte for
// byte.
std::optional<std::string> terminal_id_by_name(PtyState& state, const std::string& name);

} // namespace qv
