#include <framework/event_queue.hpp>

#include <framework/event_pacing.hpp>

#include <algorithm>

namespace qv {

std::optional<std::chrono::milliseconds> EventQueue::push(QueuedEvent event, bool now) {
    std::lock_guard lock(m_mutex);
    m_bytes += event.frame.size();
    m_queue.push_back(std::move(event));
    while (m_bytes > m_held_bytes && m_queue.size() > 1) {
        m_bytes -= m_queue.front().frame.size();
        m_queue.pop_front();
    }
    if (m_drain_scheduled && m_eager_drain) return std::nullopt;
    std::chrono::milliseconds delay{0};
    if (!now) delay = drain_delay(m_last_drain, std::chrono::steady_clock::now(), m_bytes);
    // A batch grown large while a delayed drain waits goes at once, beside it.
    const bool schedule = !m_drain_scheduled || delay.count() == 0;
    m_drain_scheduled = true;
    if (delay.count() == 0) m_eager_drain = true;
    if (!schedule) return std::nullopt;
    return delay;
}

EventQueue::Batch EventQueue::drain(bool fetch_waiting) {
    std::lock_guard lock(m_mutex);
    m_drain_scheduled = false;
    m_eager_drain = false;
    Batch batch;
    if (!fetch_waiting) return batch;
    std::size_t taken = 0;
    while (!m_queue.empty() &&
           (taken == 0 || taken + m_queue.front().frame.size() <= kAnswerBytes)) {
        taken += m_queue.front().frame.size();
        batch.events.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
    m_bytes -= std::min(m_bytes, taken);
    m_last_drain = std::chrono::steady_clock::now();
    batch.more = !m_queue.empty();
    return batch;
}

bool EventQueue::ready() {
    std::lock_guard lock(m_mutex);
    return !m_queue.empty() && !m_drain_scheduled;
}

std::size_t EventQueue::bytes() {
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

} // namespace qv
