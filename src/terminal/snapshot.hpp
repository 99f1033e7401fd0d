#pragma once

#include <terminal/pty_state.hpp>

#include <cstdint>
#include <functional>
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
    // Which session, and how far its screen had changed (Screen::changes).
    std::uint64_t serial = 0;
    std::uint64_t screen_changes = 0;
    // False when the caller already held this screen's text: `screen_text` is empty then.
    bool has_text = true;
};

// Whether the caller already holds the text of session `serial` under `terminal_id` as of
// `screen_changes`.
using ScreenKnown = std::function<bool(const std::string& terminal_id, std::uint64_t serial,
                                       std::uint64_t screen_changes)>;

// Every session, in the table's own order. Takes the lock in the caller: pass its guard. The
// text of a screen `known` reports as held is not built again.
std::vector<SessionSnapshot> snapshot_sessions(const PtyState::Guard& guard,
                                               const ScreenKnown& known = {});

// One session (takes and releases the lock); null when it is gone.
std::optional<SessionSnapshot> snapshot_session(PtyState& state, const std::string& terminal_id);

// The session's marked screen text (takes and releases the lock); null when it is gone, or
// when `serial` is given and another start holds the id.
std::optional<std::string>
marked_screen_text_of(PtyState& state, const std::string& terminal_id,
                      std::optional<std::uint64_t> serial = std::nullopt);

// Id of the first session, in the table's own order, whose display name equals `name` byte for
// byte.
std::optional<std::string> terminal_id_by_name(PtyState& state, const std::string& name);

} // namespace qv
