#include <framework/event_queue.hpp>

#include <framework/event_frames.hpp>
#include <framework/event_pacing.hpp>

#include <algorithm>

namespace qv {

void EventQueue::give_way() {
    while (m_bytes > m_held_bytes && !m_output.empty()) {
        Entry& victim = m_queue[m_output.front() - m_front];
        m_output.pop_front();
        m_bytes -= victim.event.frame.size();
        m_dropped_bytes += victim.event.frame.size();
        const std::string& terminal = victim.event.output_of;
        if (m_noticed.insert(terminal).second) {
            victim.event.event = std::string(kDroppedEvent);
            victim.event.frame = event_frame(kDroppedEvent, {{"terminalId", terminal}}, nullptr);
            victim.kind = Kind::Notice;
            m_bytes += victim.event.frame.size();
        } else {
            victim.event.frame = std::string();
            victim.kind = Kind::Gone;
        }
    }
}

std::optional<std::chrono::milliseconds> EventQueue::push(QueuedEvent event, bool now) {
    std::lock_guard lock(m_mutex);
    const bool output = !event.output_of.empty();
    if (output) m_output.push_back(m_front + m_queue.size());
    m_bytes += event.frame.size();
    m_queue.push_back({std::move(event), output ? Kind::Output : Kind::Kept});
    give_way();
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
           (taken == 0 || taken + m_queue.front().event.frame.size() <= kAnswerBytes)) {
        Entry& e = m_queue.front();
        taken += e.event.frame.size();
        switch (e.kind) {
        case Kind::Output:
            m_output.pop_front(); // the oldest output queued is the front's
            batch.events.push_back(std::move(e.event));
            break;
        case Kind::Notice:
            // Output that goes from now on needs a notice of its own.
            m_noticed.erase(e.event.output_of);
            batch.events.push_back(std::move(e.event));
            break;
        case Kind::Kept:
            batch.events.push_back(std::move(e.event));
            break;
        case Kind::Gone:
            break;
        }
        m_queue.pop_front();
        ++m_front;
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

std::uint64_t EventQueue::dropped_bytes() {
    std::lock_guard lock(m_mutex);
    return m_dropped_bytes;
}

} // namespace qv
