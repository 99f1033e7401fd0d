#include <terminal/replay_log.hpp>

namespace qv {

void ReplayLog::record(std::string_view text, const std::function<void()>& send) {
    std::lock_guard lock(m_mutex);
    m_text.append(text.data(), text.size());
    trim();
    if (send) send();
}

void ReplayLog::replay(const std::function<void(const std::string&)>& send) {
    std::lock_guard lock(m_mutex);
    if (send) send(m_text);
}

std::string ReplayLog::text() {
    std::lock_guard lock(m_mutex);
    return m_text;
}

void ReplayLog::trim() {
    // A quarter of slack, so a busy terminal moves its text once per quarter, not per piece.
    if (m_text.size() <= m_limit + m_limit / 4) return;
    std::size_t cut = m_text.size() - m_limit;
    // From the byte before the cut: a cut that falls on a line start stays there.
    const std::size_t line = m_text.find('\n', cut - 1);
    if (line != std::string::npos && line + 1 - cut <= m_limit / 4) {
        cut = line + 1;
    } else {
        while (cut < m_text.size() && (static_cast<unsigned char>(m_text[cut]) & 0xC0) == 0x80)
            ++cut;
    }
    m_text.erase(0, cut);
}

} // namespace qv
