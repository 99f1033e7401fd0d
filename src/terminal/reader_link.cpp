/*
 * Keeps one three-way state under a mutex: a hold pauses an announcing link, its resolution or a
 * supersede settles it, and should_announce waits until nothing holds it.
 */
#include <terminal/reader_link.hpp>

namespace qv {

void ReaderLink::hold() {
    std::lock_guard lock(m_mutex);
    // A link already quiet stays quiet.
    if (m_state == State::Announce) m_state = State::Held;
}

void ReaderLink::resolve_hold(bool respawned) {
    {
        std::lock_guard lock(m_mutex);
        // After a supersede the state stays Quiet.
        if (m_state != State::Held) return;
        m_state = respawned ? State::Quiet : State::Announce;
    }
    m_cv.notify_all();
}

void ReaderLink::supersede() {
    {
        std::lock_guard lock(m_mutex);
        m_state = State::Quiet;
    }
    m_cv.notify_all();
}

bool ReaderLink::should_announce() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_state != State::Held; });
    return m_state == State::Announce;
}

} // namespace qv
