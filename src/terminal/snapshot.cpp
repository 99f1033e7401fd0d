#include <terminal/snapshot.hpp>

#include <terminal/screen_text.hpp>

namespace qv {

std::vector<SessionSnapshot> snapshot_sessions(const PtyState::Guard& guard) {
    std::vector<SessionSnapshot> out;
    out.reserve(guard->size());
    for (const auto& [id, session] : guard.map())
        out.push_back({id, screen_text(*session), session->bell_count, session->marker_count,
                       session->last_marker});
    return out;
}

std::optional<SessionSnapshot> snapshot_session(PtyState& state, const std::string& terminal_id) {
    auto guard = state.lock();
    const TerminalSession* s = guard.find(terminal_id);
    if (!s) return std::nullopt;
    return SessionSnapshot{terminal_id, screen_text(*s), s->bell_count, s->marker_count,
                           s->last_marker};
}

std::optional<std::string> marked_screen_text_of(PtyState& state, const std::string& terminal_id) {
    auto guard = state.lock();
    const TerminalSession* s = guard.find(terminal_id);
    if (!s) return std::nullopt;
    return marked_screen_text(*s);
}

std::optional<std::string> terminal_id_by_name(PtyState& state, const std::string& name) {
    auto guard = state.lock();
    for (const auto& [id, session] : guard.map())
        if (session->name == name) return id;
    return std::nullopt;
}

} // namespace qv
