#include <terminal/csi_guard.hpp>

namespace qv {

namespace {
// The arguments libvterm holds; one separator fewer fits.
constexpr int kMaxSeparators = 15;
constexpr int kCancel = 0x18;
} // namespace

int CsiArgGuard::pass(unsigned char c) {
    if (c == 0x18 || c == 0x1a) { // CAN and SUB abort a sequence
        m_state = State::Normal;
        return c;
    }
    if (c == 0x1b) {
        m_state = State::Esc;
        return c;
    }
    switch (m_state) {
    case State::Normal:
        if (c >= 0x20 && c < 0x7f) m_rep_safe = true;
        if (c >= 0x80) m_rep_safe = false; // maybe a mark that combines with nothing
        return c;
    case State::Esc:
        // libvterm runs controls, skips bytes above ASCII and gathers intermediates without
        // leaving the escape, and a "[" after them still opens a sequence.
        if (c < 0x30 || c >= 0x80) return c;
        if (c == '[') { // intermediates before it do not carry into the sequence
            m_state = State::Csi;
            m_separators = 0;
            m_dropping = false;
            m_plain = true;
        } else {
            m_state = State::Normal;
        }
        return c;
    case State::Csi:
        if (c >= 0x30 && c <= 0x3f) {       // parameter bytes
            if (c >= 0x3c) m_plain = false; // a private leader
            if (!m_dropping && (c == ';' || c == ':') && ++m_separators > kMaxSeparators)
                m_dropping = true;
            return m_dropping ? -1 : c;
        }
        if (c >= 0x20 && c <= 0x2f) m_plain = false; // an intermediate
        if (c >= 0x40 && c <= 0x7e) {                // the final byte
            m_state = State::Normal;
            const bool plain = m_plain;
            m_plain = true;
            if (c == 'b' && plain && !m_rep_safe) return kCancel;
        }
        return c; // intermediates and controls inside the sequence
    }
    return c;
}

std::string_view CsiArgGuard::filter(std::string_view bytes, std::string& scratch) {
    std::size_t i = 0;
    int out = 0;
    for (; i < bytes.size(); ++i) {
        out = pass(static_cast<unsigned char>(bytes[i]));
        if (out != static_cast<unsigned char>(bytes[i])) break;
    }
    if (i == bytes.size()) return bytes;
    scratch.assign(bytes.substr(0, i));
    for (;;) {
        if (out >= 0) scratch.push_back(static_cast<char>(out));
        if (++i == bytes.size()) break;
        out = pass(static_cast<unsigned char>(bytes[i]));
    }
    return scratch;
}

} // namespace qv
