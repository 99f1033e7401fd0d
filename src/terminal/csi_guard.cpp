#include <terminal/csi_guard.hpp>

namespace qv {

namespace {
// The arguments libvterm holds; one separator fewer fits.
constexpr int kMaxSeparators = 15;
} // namespace

bool CsiArgGuard::keep(unsigned char c) {
    if (c == 0x18 || c == 0x1a) { // CAN and SUB abort a sequence
        m_state = State::Normal;
        return true;
    }
    if (c == 0x1b) {
        m_state = State::Esc;
        return true;
    }
    switch (m_state) {
    case State::Normal:
        return true;
    case State::Esc:
        // libvterm runs controls, skips bytes above ASCII and gathers intermediates without
        // leaving the escape, and a "[" after them still opens a sequence.
        if (c < 0x30 || c >= 0x80) return true;
        if (c == '[') {
            m_state = State::Csi;
            m_separators = 0;
            m_dropping = false;
        } else {
            m_state = State::Normal;
        }
        return true;
    case State::Csi:
        if (c >= 0x30 && c <= 0x3f) { // parameter bytes
            if (!m_dropping && (c == ';' || c == ':') && ++m_separators > kMaxSeparators)
                m_dropping = true;
            return !m_dropping;
        }
        if (c >= 0x40 && c <= 0x7e) m_state = State::Normal; // the final byte
        return true; // intermediates and controls inside the sequence
    }
    return true;
}

std::string_view CsiArgGuard::filter(std::string_view bytes, std::string& scratch) {
    std::size_t i = 0;
    while (i < bytes.size() && keep(static_cast<unsigned char>(bytes[i])))
        ++i;
    if (i == bytes.size()) return bytes;
    scratch.assign(bytes.substr(0, i));
    for (++i; i < bytes.size(); ++i)
        if (keep(static_cast<unsigned char>(bytes[i]))) scratch.push_back(bytes[i]);
    return scratch;
}

} // namespace qv
