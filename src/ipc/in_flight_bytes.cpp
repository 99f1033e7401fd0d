/*
 * Keeps the byte accounting for requests in flight: a pool total, a count per terminal, and the
 * set of terminals holding a grant past their part. A Share holds a byte count; once belong_to
 * names its terminal, its count is added to that terminal's total too. change moves a share's
 * count to a new value, and hold_alone grants one share per terminal more than the terminal's
 * part. Every update happens under the one mutex.
 */
#include <ipc/in_flight_bytes.hpp>

namespace qv {

bool InFlightBytes::change(Share& share, std::size_t bytes, bool anyway) {
    std::lock_guard lock(m_mutex);
    std::size_t* terminal = nullptr;
    if (share.m_terminal) terminal = &m_per_terminal[*share.m_terminal];
    // Only growth is checked, and only the difference: held 100 and bytes 150 charge 50.
    // Shrinking, or anyway, always succeeds.
    if (bytes > share.m_held && !anyway) {
        const std::size_t more = bytes - share.m_held;
        if (!fits(m_used, cap_for(bytes), more) ||
            (terminal && !fits(*terminal, m_limits.per_terminal, more))) {
            // operator[] above made an entry for an unknown terminal; a refusal removes it again.
            if (terminal && *terminal == 0) m_per_terminal.erase(*share.m_terminal);
            return false;
        }
    }
    // Held within the limits, or let go: no longer past the terminal's part by its grant.
    if (share.m_alone) {
        share.m_alone = false;
        m_alone.erase(*share.m_terminal);
    }
    m_used = m_used - share.m_held + bytes;
    if (terminal) {
        *terminal = *terminal - share.m_held + bytes;
        if (*terminal == 0) m_per_terminal.erase(*share.m_terminal);
    }
    share.m_held = bytes;
    return true;
}

bool InFlightBytes::Share::hold_alone(std::size_t bytes) {
    std::lock_guard lock(m_pool.m_mutex);
    // Only a named share growing past its terminal's part qualifies. Its terminal's part is not
    // checked again here, only the pool.
    if (!m_terminal || bytes <= m_held || bytes <= m_pool.m_limits.per_terminal) return false;
    if (!m_alone && m_pool.m_alone.count(*m_terminal)) return false;
    if (!m_pool.fits(m_pool.m_used, m_pool.cap_for(bytes), bytes - m_held)) return false;
    m_pool.m_used += bytes - m_held;
    m_pool.m_per_terminal[*m_terminal] += bytes - m_held;
    m_held = bytes;
    m_alone = true;
    m_pool.m_alone.insert(*m_terminal);
    return true;
}

bool InFlightBytes::Share::belong_to(const std::string& terminal_id) {
    std::lock_guard lock(m_pool.m_mutex);
    if (m_terminal) return *m_terminal == terminal_id;
    std::size_t& used = m_pool.m_per_terminal[terminal_id];
    // Bytes held while unnamed move into the terminal's count only if they fit its part.
    if (!m_pool.fits(used, m_pool.m_limits.per_terminal, m_held)) {
        if (used == 0) m_pool.m_per_terminal.erase(terminal_id);
        return false;
    }
    used += m_held;
    m_terminal = terminal_id;
    return true;
}

std::size_t InFlightBytes::in_use() const {
    std::lock_guard lock(m_mutex);
    return m_used;
}

std::size_t InFlightBytes::in_use_by(const std::string& terminal_id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_per_terminal.find(terminal_id);
    return it == m_per_terminal.end() ? 0 : it->second;
}

} // namespace qv
