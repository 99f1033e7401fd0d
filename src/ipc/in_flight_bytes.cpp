#include <ipc/in_flight_bytes.hpp>

namespace qv {

bool InFlightBytes::Share::hold(std::size_t bytes) {
    if (bytes <= m_held) return true;
    if (!m_pool.take(bytes - m_held)) return false;
    m_held = bytes;
    return true;
}

bool InFlightBytes::take(std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    if (bytes > m_cap - m_used) return false;
    m_used += bytes;
    return true;
}

void InFlightBytes::give(std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    m_used -= bytes;
}

std::size_t InFlightBytes::in_use() const {
    std::lock_guard lock(m_mutex);
    return m_used;
}

} // namespace qv
