#include <terminal/output_flow.hpp>

#include <algorithm>
#include <cmath>

namespace qv {

OutputFlow::OutputFlow(FlowLimits limits, FlowClock clock)
    : m_limits(limits), m_clock(clock ? std::move(clock)
                                      : FlowClock([] { return std::chrono::steady_clock::now(); })),
      m_bound(std::clamp(limits.initial, limits.floor, limits.ceiling)) {}

void OutputFlow::note_input() {
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    m_last_input = now;
}

bool OutputFlow::answers_input() {
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    return m_last_input && now >= *m_last_input && now - *m_last_input < kAnswerWindow;
}

void OutputFlow::sent(std::string_view text) {
    std::lock_guard lock(m_mutex);
    m_sent += text.size();
}

void OutputFlow::new_consumer() {
    m_consumer = true;
    m_acked = m_sent;
    m_owed_at_ack = 0;
    // Another page (or one back from a stall) drains at a rate of its own.
    m_rate = 0;
    m_write = 0;
    m_measured = 0;
    m_bound = std::clamp(m_limits.initial, m_limits.floor, m_limits.ceiling);
}

void OutputFlow::update_bound(std::uint64_t length, std::chrono::steady_clock::time_point now) {
    using Seconds = std::chrono::duration<double>;
    const std::uint64_t owed = m_sent - m_acked;
    // Only an interval the page spent draining says how fast it drains: everything this
    // acknowledgement covers was waiting at the last one, and more still waits. One that ends
    // caught up may have waited for company on the page, and idle time is no part of the rate.
    const bool draining = length > 0 && m_owed_at_ack >= length && owed > 0;
    m_owed_at_ack = owed;
    const double dt = Seconds(now - m_last_ack).count();
    if (!draining || dt <= 0) return;
    const double tau = Seconds(m_limits.smoothing).count();
    // A moving average over time, not over acknowledgements: a page that acknowledges every
    // frame and one that acknowledges a megabyte at a time weigh the same per second.
    const double decay = std::exp(-dt / tau);
    m_rate = m_rate * decay + static_cast<double>(length) * (1 - decay) / dt;
    m_write = m_write * decay + static_cast<double>(length) * (1 - decay);
    m_measured += dt;
    if (m_measured < Seconds(m_limits.target).count()) return; // too little seen yet
    // The averages started from nothing; divide out that start.
    const double start = 1 - std::exp(-m_measured / tau);
    const double rate = m_rate / start;
    // A page that spends its time drawing rather than parsing (a full-screen program, coloured
    // text under software rendering) takes its output a frame's worth at a time. Unless one
    // write is being parsed, the next is on its way and a third waits, it sits idle between
    // frames, and the rate measured through that bound would shrink the bound down to the
    // floor. A page busy parsing writes a few milliseconds' worth at a time: three of those
    // are far below the target.
    const double writes = kWritesAhead * m_write / start;
    const double want = std::min(std::max(rate * Seconds(m_limits.target).count(), writes), 1e18);
    m_bound = std::clamp(static_cast<std::uint64_t>(want), m_limits.floor, m_limits.ceiling);
}

void OutputFlow::acknowledge(std::uint64_t length) {
    {
        std::lock_guard lock(m_mutex);
        const auto now = m_clock();
        if (!m_consumer) {
            new_consumer();
        } else {
            // A page that acknowledges more than was sent (output that crossed its first
            // acknowledgement) is simply up to date.
            const std::uint64_t counted = std::min(length, m_sent - m_acked);
            m_acked += counted;
            update_bound(counted, now);
        }
        m_last_ack = now;
    }
    m_cv.notify_all();
}

bool OutputFlow::behind(std::uint64_t unsent) const {
    return m_consumer && !m_released && m_sent + unsent - m_acked > m_bound;
}

bool OutputFlow::must_wait(std::uint64_t unsent) {
    std::lock_guard lock(m_mutex);
    return behind(unsent);
}

bool OutputFlow::wait_for_room(const std::function<bool()>& stop) {
    std::unique_lock lock(m_mutex);
    m_waiting = true;
    // Reading resumes once an eighth of the bound is free again: a pause per read would cost a
    // wake-up per read, while waiting for more would let the page run dry before new output
    // reaches it. At least 16 KiB, the batch the event queue sends at once, unless that is more
    // than a quarter of the bound.
    const std::uint64_t gap =
        std::min(std::max<std::uint64_t>(m_bound / 8, 16u << 10), m_bound / 4);
    const auto room = [&] {
        return !m_consumer || m_released || m_sent - m_acked <= m_bound - gap;
    };
    const auto began = m_clock();
    while (!room()) {
        if (stop()) {
            m_waiting = false;
            return false;
        }
        // Silence is counted from the later of the last acknowledgement and the pause.
        if (m_clock() - std::max(m_last_ack, began) >= m_limits.stall_timeout) {
            m_consumer = false; // the page went silent: run free until it acknowledges again
            break;
        }
        m_cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    m_waiting = false;
    return true;
}

void OutputFlow::drop_consumer() {
    {
        std::lock_guard lock(m_mutex);
        m_consumer = false;
    }
    m_cv.notify_all();
}

void OutputFlow::release() {
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_cv.notify_all();
}

bool OutputFlow::paused() {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

std::uint64_t OutputFlow::sent_total() {
    std::lock_guard lock(m_mutex);
    return m_sent;
}

std::uint64_t OutputFlow::bound() {
    std::lock_guard lock(m_mutex);
    return m_bound;
}

} // namespace qv
