#include <terminal/output_flow.hpp>

#include <algorithm>

namespace qv {

std::uint64_t utf16_length(std::string_view utf8) {
    std::uint64_t n = 0;
    for (unsigned char c : utf8)
        n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
    return n;
}

void OutputFlow::sent(std::string_view text) {
    std::uint64_t n = utf16_length(text);
    std::lock_guard lock(m_mutex);
    m_sent += n;
}

void OutputFlow::acknowledge(std::uint64_t length) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_consumer) {
            m_consumer = true;
            m_acked = m_sent;
        } else {
            // A page that acknowledges more than was sent (output that crossed its first
            // acknowledgement) is simply up to date.
            m_acked = length > m_sent - m_acked ? m_sent : m_acked + length;
        }
        m_last_ack = std::chrono::steady_clock::now();
    }
    m_cv.notify_all();
}

bool OutputFlow::behind() const {
    return m_consumer && !m_released && m_sent - m_acked > m_bound;
}

bool OutputFlow::must_wait() {
    std::lock_guard lock(m_mutex);
    return behind();
}

bool OutputFlow::wait_for_room(const std::function<bool()>& stop) {
    std::unique_lock lock(m_mutex);
    m_waiting = true;
    // Reading resumes once a quarter of the bound is free again: a pause per read would cost a
    // wake-up per read, while waiting for more would let the page run dry before new output
    // reaches it.
    const auto room = [&] {
        return !m_consumer || m_released || m_sent - m_acked <= m_bound - m_bound / 4;
    };
    const auto began = std::chrono::steady_clock::now();
    while (!room()) {
        if (stop()) {
            m_waiting = false;
            return false;
        }
        // Silence is counted from the later of the last acknowledgement and the pause.
        auto now = std::chrono::steady_clock::now();
        if (now - std::max(m_last_ack, began) >= m_stall_timeout) {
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

} // namespace qv
