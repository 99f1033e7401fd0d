/*
 * Holds events bound for the page and decides when the main loop drains them. push queues an event
 * under the mutex, lets old terminal output give way past the bound, and returns the delay for a
 * drain; drain hands the oldest events to one fetch's answer. Output entries are numbered in send
 * order so m_output can point at them while m_front advances, and entries that gave way stay as
 * Gone placeholders until compact removes them. Answers to input sit in m_first, are drained
 * before m_queue and never give way.
 */
#include <framework/event_queue.hpp>

#include <framework/event_frames.hpp>
#include <framework/event_pacing.hpp>

#include <algorithm>

namespace qv {

// Counts the Entry, its m_output number and every string's bytes, so a flood of tiny pieces
// reaches the bound as a few large ones would.
std::size_t EventQueue::cost_of(const QueuedEvent& e) {
    return sizeof(Entry) + sizeof(std::uint64_t) + e.event.size() + e.frame.size() +
           e.output_of.size();
}

void EventQueue::left_queue(const std::string& terminal) {
    auto it = m_output_of.find(terminal);
    if (it != m_output_of.end() && --it->second == 0) m_output_of.erase(it);
}

// The entry stays in m_queue, so that the numbers in m_output hold, but holds nothing.
void EventQueue::forget(Entry& e) {
    m_bytes -= e.event.frame.size();
    m_held -= e.cost;
    QueuedEvent().event.swap(e.event.event); // swaps free the strings' memory, assignment may not
    QueuedEvent().frame.swap(e.event.frame);
    QueuedEvent().output_of.swap(e.event.output_of);
    e.kind = Kind::Gone;
    e.cost = 0;
    ++m_gone;
}

// Drops the entries that gave way once they are the most of the queue: what they cost is paid
// once for each of them.
void EventQueue::compact() {
    // Runs only once at least 1024 entries are Gone and they make up half the queue or more: 1500
    // of 3000 compact, 1400 of 3000 do not.
    if (m_gone < 1024 || m_gone * 2 < m_queue.size()) return;
    std::deque<Entry> kept;
    m_output.clear();
    for (auto& e : m_queue) {
        if (e.kind == Kind::Gone) continue;
        // Numbers are given again from m_front by position among the kept entries, since the Gone
        // ones no longer hold places.
        if (e.kind == Kind::Output) m_output.push_back(m_front + kept.size());
        kept.push_back(std::move(e));
    }
    m_queue.swap(kept);
    m_gone = 0;
}

void EventQueue::give_way() {
    while (m_held > m_held_bytes && !m_output.empty()) {
        Entry& victim = m_queue[m_output.front() - m_front];
        m_output.pop_front();
        m_dropped_bytes += victim.event.frame.size();
        left_queue(victim.event.output_of);
        // The first output of a terminal to give way becomes that terminal's notice in its place;
        // later output of it giving way while the notice is queued is only emptied.
        if (!m_noticed.insert(victim.event.output_of).second) {
            forget(victim);
            continue;
        }
        m_bytes -= victim.event.frame.size();
        m_held -= victim.cost;
        victim.event.event = std::string(kDroppedEvent);
        victim.event.frame =
            event_frame(kDroppedEvent, {{"terminalId", victim.event.output_of}}, nullptr);
        victim.kind = Kind::Notice;
        // Counted as a non-output entry, so a later answer to input from any terminal keeps its
        // place behind the notice.
        ++m_others;
        victim.cost = cost_of(victim.event);
        m_bytes += victim.event.frame.size();
        m_held += victim.cost;
    }
    compact();
}

std::optional<std::chrono::milliseconds> EventQueue::push(QueuedEvent event, bool now) {
    std::lock_guard lock(m_mutex);
    const bool output = !event.output_of.empty();
    if (output && m_noticed.count(event.output_of)) {
        // Its terminal's notice is still queued: the replay the page asks for holds this.
        m_dropped_bytes += event.frame.size();
        return std::nullopt;
    }
    const std::size_t cost = cost_of(event);
    m_bytes += event.frame.size();
    m_held += cost;
    if (output) {
        std::size_t& queued = m_output_of[event.output_of];
        // Goes ahead only when pushed now, with none of its own terminal's output queued and no
        // non-output event in m_queue that it must follow.
        const bool ahead = now && queued == 0 && m_others == 0;
        ++queued;
        if (ahead) {
            m_first.push_back({std::move(event), Kind::Output, cost});
        } else {
            m_output.push_back(m_front + m_queue.size());
            m_queue.push_back({std::move(event), Kind::Output, cost});
        }
    } else {
        ++m_others;
        m_queue.push_back({std::move(event), Kind::Kept, cost});
    }
    give_way();
    // A drain without delay is already on its way and takes this event too.
    if (m_drain_scheduled && m_eager_drain) return std::nullopt;
    std::chrono::milliseconds delay{0};
    // Example: last drain at 0 ms, a push at 30 ms with 1 KiB queued waits 70 ms; with 16 KiB or
    // more queued the delay is 0.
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
    // The flags clear even without a fetch; the events then stay queued and ready() lets the next
    // fetch drain them.
    m_drain_scheduled = false;
    m_eager_drain = false;
    Batch batch;
    if (!fetch_waiting) return batch;
    std::size_t taken = 0;
    const auto fits = [&](const Entry& e) {
        // The first event always fits, so a single frame above kAnswerBytes still goes, alone.
        return taken == 0 || taken + e.event.frame.size() <= kAnswerBytes;
    };
    const auto take = [&](Entry& e) {
        taken += e.event.frame.size();
        m_bytes -= e.event.frame.size();
        m_held -= e.cost;
    };
    while (!m_first.empty() && fits(m_first.front())) {
        take(m_first.front());
        left_queue(m_first.front().event.output_of);
        batch.events.push_back(std::move(m_first.front().event));
        m_first.pop_front();
    }
    while (!m_queue.empty() && fits(m_queue.front())) {
        Entry& e = m_queue.front();
        take(e);
        switch (e.kind) {
        case Kind::Output:
            m_output.pop_front(); // the oldest output queued is the front's
            left_queue(e.event.output_of);
            batch.events.push_back(std::move(e.event));
            break;
        case Kind::Notice:
            // Output that goes from now on needs a notice of its own.
            m_noticed.erase(e.event.output_of);
            --m_others;
            batch.events.push_back(std::move(e.event));
            break;
        case Kind::Kept:
            --m_others;
            batch.events.push_back(std::move(e.event));
            break;
        case Kind::Gone:
            --m_gone;
            break;
        }
        m_queue.pop_front();
        ++m_front;
    }
    // Set only when a fetch is answered, so a drain without one leaves the pacing where it was.
    m_last_drain = std::chrono::steady_clock::now();
    batch.more = !m_queue.empty() || !m_first.empty();
    return batch;
}

bool EventQueue::ready() {
    std::lock_guard lock(m_mutex);
    return (!m_queue.empty() || !m_first.empty()) && !m_drain_scheduled;
}

std::size_t EventQueue::bytes() {
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

std::size_t EventQueue::held_bytes() {
    std::lock_guard lock(m_mutex);
    return m_held;
}

std::uint64_t EventQueue::dropped_bytes() {
    std::lock_guard lock(m_mutex);
    return m_dropped_bytes;
}

} // namespace qv
