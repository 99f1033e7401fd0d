#include <terminal/replay_log.hpp>

#include <zlib.h>

#include <algorithm>

namespace qv {

void ReplayLog::record(std::string_view text, const std::function<void()>& send) {
    std::lock_guard lock(m_mutex);
    m_text.append(text.data(), text.size());
    m_recorded = true;
    trim();
    if (send) send();
}

void ReplayLog::replay(const std::function<void(const std::string&)>& send) {
    std::lock_guard lock(m_mutex);
    if (!send) return;
    if (m_blocks.empty()) {
        send(m_text);
        return;
    }
    send(whole());
}

std::string ReplayLog::text() {
    std::lock_guard lock(m_mutex);
    return whole();
}

std::size_t ReplayLog::held_bytes() {
    std::lock_guard lock(m_mutex);
    std::size_t n = m_text.capacity();
    for (const Block& b : m_blocks)
        n += b.packed.capacity();
    return n;
}

bool ReplayLog::compact(int quiet) {
    std::lock_guard lock(m_mutex);
    m_quiet = m_recorded ? 0 : m_quiet + 1;
    m_recorded = false;
    if (m_quiet < quiet || m_text.size() < kCompactAt) return false;
    uLongf length = compressBound(static_cast<uLong>(m_text.size()));
    std::string packed(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &length,
                  reinterpret_cast<const Bytef*>(m_text.data()), static_cast<uLong>(m_text.size()),
                  Z_BEST_SPEED) != Z_OK)
        return false; // kept as it is
    packed.resize(length);
    packed.shrink_to_fit();
    m_blocks.push_back(Block{std::move(packed), m_text.size()});
    std::string().swap(m_text);
    return true;
}

std::size_t ReplayLog::size() const {
    std::size_t n = m_text.size();
    for (const Block& b : m_blocks)
        n += b.size;
    return n;
}

std::string ReplayLog::whole() const {
    std::string out;
    out.reserve(size());
    for (const Block& b : m_blocks) {
        const std::size_t at = out.size();
        out.resize(at + b.size);
        uLongf length = static_cast<uLongf>(b.size);
        // Our own output of compress2: it unpacks to its size; a failure would be a fault of
        // memory, and the bytes it could not restore stay zero rather than shift the rest.
        if (uncompress(reinterpret_cast<Bytef*>(out.data() + at), &length,
                       reinterpret_cast<const Bytef*>(b.packed.data()),
                       static_cast<uLong>(b.packed.size())) != Z_OK)
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), '\0');
    }
    out += m_text;
    return out;
}

void ReplayLog::unpack_all() {
    if (m_blocks.empty()) return;
    std::string all = whole();
    m_blocks.clear();
    m_text = std::move(all);
}

void ReplayLog::trim() {
    // A quarter of slack, so a busy terminal moves its text once per quarter, not per piece.
    if (size() <= m_limit + m_limit / 4) return;
    unpack_all();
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
