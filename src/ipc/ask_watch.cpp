#include <ipc/ask_watch.hpp>

#include <terminal/attention.hpp>

#include <string_view>

namespace qv {
namespace {

// Whether `now` is `before` with one or more of its top lines scrolled off and nothing added.
bool only_scrolled(std::string_view before, std::string_view now) {
    return !now.empty() && before.size() > now.size() && before.ends_with(now) &&
           before[before.size() - now.size() - 1] == '\n';
}

} // namespace

AskWatch::AskWatch(const SessionSnapshot& base, AskClock::time_point start)
    : m_serial(base.serial), m_bells(base.bell_count), m_markers(base.marker_count),
      m_current(base.screen_text), m_previous(base.screen_text), m_start(start),
      m_last_change(start) {}

AskWatch::Seen AskWatch::look(SessionSnapshot snapshot, AskClock::time_point now) {
    // Bell and marker count only when they came after the carriage return; once one has, every
    // later look sees it.
    const bool bell = snapshot.bell_count > m_bells;
    const OscMarker marker =
        snapshot.marker_count > m_markers ? snapshot.last_marker : OscMarker::None;
    if (snapshot.screen_text == m_current) {
        // A screen that shows the typed line and nothing more would read as idle.
        if (!m_change_seen) return Seen::Unchanged;
    } else {
        if (!only_scrolled(m_current, snapshot.screen_text)) m_shown_new = true;
        m_previous = std::move(m_current);
        m_current = std::move(snapshot.screen_text);
        m_last_change = now;
    }
    switch (classify_attention(m_previous, m_current, now - m_last_change, QUIET_THRESHOLD, bell,
                               {}, marker)) {
    case TerminalStatus::Awaiting:
        return Seen::Awaiting;
    case TerminalStatus::Idle:
        return Seen::Idle;
    case TerminalStatus::Working:
    case TerminalStatus::Done:
        break;
    }
    m_change_seen = true;
    return Seen::Working;
}

} // namespace qv
