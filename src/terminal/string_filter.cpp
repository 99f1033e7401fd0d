#include <terminal/string_filter.hpp>

#include <cstring>

namespace qv {

namespace {

bool starts_dropped_string(unsigned char c) {
    return c == '_' || c == '^' || c == 'X';
}

} // namespace

std::string_view StringFilter::filter(std::string_view bytes, std::string& kept) {
    if (bytes.empty()) return bytes;
    if (m_drop == Drop::Text && !std::memchr(bytes.data(), 0x1b, bytes.size())) return bytes;
    kept.clear();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    std::size_t copied = 0; // bytes before this are kept or dropped already
    auto keep_to = [&](std::size_t at) {
        kept.append(bytes.data() + copied, at - copied);
        copied = at;
    };
    if (m_drop == Drop::Esc) { // an ESC held back at the end of the last feed
        if (starts_dropped_string(static_cast<unsigned char>(bytes[0]))) {
            m_drop = Drop::String;
            i = copied = 1;
        } else {
            kept.push_back('\x1b');
            m_drop = Drop::Text;
        }
    }
    while (i < n) {
        if (m_drop == Drop::Text) {
            const void* esc = std::memchr(bytes.data() + i, 0x1b, n - i);
            if (!esc) break;
            const auto e = static_cast<std::size_t>(static_cast<const char*>(esc) - bytes.data());
            if (e + 1 == n) { // what follows decides: hold the ESC back
                keep_to(e);
                copied = n;
                m_drop = Drop::Esc;
                break;
            }
            if (starts_dropped_string(static_cast<unsigned char>(bytes[e + 1]))) {
                keep_to(e);
                i = copied = e + 2;
                m_drop = Drop::String;
            } else {
                i = e + 1;
            }
        } else if (m_drop == Drop::String) {
            // Ended by ST, by BEL as libvterm ends its own strings, or cancelled by CAN or SUB.
            std::size_t j = i;
            while (j < n && bytes[j] != '\x07' && bytes[j] != '\x18' && bytes[j] != '\x1a' &&
                   bytes[j] != '\x1b')
                ++j;
            if (j == n) {
                i = copied = n;
                break;
            }
            m_drop = bytes[j] == '\x1b' ? Drop::StringEsc : Drop::Text;
            i = copied = j + 1;
        } else { // StringEsc: ST ends the string; any other ESC starts a new sequence
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c == '\\') {
                m_drop = Drop::Text;
                i = copied = i + 1;
            } else if (starts_dropped_string(c)) {
                m_drop = Drop::String;
                i = copied = i + 1;
            } else {
                kept.push_back('\x1b');
                m_drop = Drop::Text;
            }
        }
    }
    if (copied == 0 && kept.empty()) return bytes;
    keep_to(n);
    return kept;
}

} // namespace qv
