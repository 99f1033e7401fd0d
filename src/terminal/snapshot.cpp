/*
 * Reads terminal sessions out of the PtyState table into snapshots and answers lookups by id or by
 * name. Each function reads the table only under its lock: snapshot_sessions relies on the guard
 * its caller holds, the others take the lock for the call and drop it on return, so a snapshot's
 * text and counters come from one moment.
 */
#include <terminal/snapshot.hpp>

#include <terminal/screen_text.hpp>

namespace qv {

std::vector<SessionSnapshot> snapshot_sessions(const PtyState::Guard& guard,
                                               const ScreenKnown& known) {
    std::vector<SessionSnapshot> out;
    out.reserve(guard->size());
    for (const auto& [id, session] : guard.map()) {
        // A session without a screen reports zero changes.
        const std::uint64_t changes = session->screen ? session->screen->changes() : 0;
        // Without a `known` callback every text is built; a caller that keeps the last serial and
        // change count per id skips rebuilding unchanged screens.
        const bool held = known && known(id, session->serial, changes);
        // has_text is the negation of held, matching the empty text.
        out.push_back({id, held ? std::string() : screen_text(*session), session->bell_count,
                       session->marker_count, session->last_marker, session->serial, changes,
                       !held});
    }
    return out;
}

std::optional<SessionSnapshot> snapshot_session(PtyState& state, const std::string& terminal_id) {
    auto guard = state.lock();
    const TerminalSession* s = guard.find(terminal_id);
    if (!s) return std::nullopt;
    // has_text keeps its default true: the text is always built here.
    return SessionSnapshot{terminal_id,
                           screen_text(*s),
                           s->bell_count,
                           s->marker_count,
                           s->last_marker,
                           s->serial,
                           s->screen ? s->screen->changes() : 0};
}

std::optional<std::string> marked_screen_text_of(PtyState& state, const std::string& terminal_id,
                                                 std::optional<std::uint64_t> serial) {
    auto guard = state.lock();
    const TerminalSession* s = guard.find(terminal_id);
    // A serial that no longer matches means the id now belongs to a later start, whose text is not
    // returned.
    if (!s || (serial && s->serial != *serial)) return std::nullopt;
    return marked_screen_text(*s);
}

std::optional<std::string> terminal_id_by_name(PtyState& state, const std::string& name) {
    auto guard = state.lock();
    for (const auto& [id, session] : guard.map())
        if (session->name == name) return id;
    return std::nullopt;
}

} // namespace qv
