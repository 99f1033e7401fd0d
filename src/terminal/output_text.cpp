#include <terminal/output_text.hpp>

#include <core/utf8.hpp>

#include <algorithm>
#include <cstring>

namespace qv {

std::string utf8_stream_decode(std::string& carry, std::string_view chunk) {
    std::string joined;
    std::string_view text = chunk;
    if (!carry.empty()) {
        joined.swap(carry);
        joined.append(chunk.data(), chunk.size());
        text = joined;
    }
    // Usually all of it is whole characters but for one cut off at the end: one pass.
    const std::size_t keep = incomplete_utf8_tail(text);
    const std::string_view whole = text.substr(0, text.size() - keep);
    std::string out = is_valid_utf8(whole) ? std::string(whole) : to_valid_utf8(whole);
    carry.assign(text.substr(text.size() - keep));
    return out;
}

std::string strip_ansi(std::string_view text) {
    // Written through a pointer into room for all of it, cut to size at the end.
    std::string out(text.size(), '\0');
    char* w = out.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0x1B) {
            if (i + 1 >= n) break; // a final ESC is dropped
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next == '[') {
                std::size_t j = i + 2;
                while (j < n) {
                    auto b = static_cast<unsigned char>(text[j]);
                    ++j;
                    if (b >= 0x40 && b <= 0x7E) break;
                }
                i = j;
            } else if (next == ']' || next == 'P' || next == '_' || next == '^' || next == 'X') {
                // Operating-system commands and the other strings (device control, application
                // program command, privacy message, start of string) carry no text.
                std::size_t j = i + 2;
                while (j < n && text[j] != '\x07' && text[j] != '\x1b')
                    ++j;
                if (j >= n) {
                    i = n;
                } else if (text[j] == '\x07') {
                    i = j + 1;
                } else {
                    i = j + 1;
                    if (i < n && text[i] == '\\') ++i;
                }
            } else {
                // ESC and the whole character after it.
                std::size_t len =
                    next < 0x80 ? 1 : std::max<std::size_t>(1, utf8_sequence_length(next));
                i = std::min(n, i + 1 + len);
            }
            continue;
        }
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            ++i;
            continue;
        }
        // Copy the whole run up to the next control character at once.
        std::size_t j = i + 1;
        while (j < n && (static_cast<unsigned char>(text[j]) >= 0x20 || text[j] == '\t' ||
                         text[j] == '\n' || text[j] == '\r'))
            ++j;
        std::memcpy(w, text.data() + i, j - i);
        w += j - i;
        i = j;
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

void append_scrollback(std::string& scrollback, std::string_view text) {
    scrollback.append(text.data(), text.size());
    if (scrollback.size() <= kScrollbackLimit) return;
    std::size_t cut = scrollback.size() - kScrollbackLimit;
    while (cut < scrollback.size() && (static_cast<unsigned char>(scrollback[cut]) & 0xC0) == 0x80)
        ++cut;
    scrollback.erase(0, cut);
}

OscMarker scan_markers(std::string& tail, std::string_view chunk) {
    static constexpr char kPrefix[] = "\x1b]133;";
    OscMarker found = OscMarker::None;
    auto scan = [&](std::string_view buf) {
        if (buf.size() < 7) return;
        std::size_t p = 0;
        while (p + 6 < buf.size()) {
            // Only an ESC can start the prefix: jump from one to the next.
            const void* esc = std::memchr(buf.data() + p, 0x1b, buf.size() - 6 - p);
            if (!esc) break;
            p = static_cast<std::size_t>(static_cast<const char*>(esc) - buf.data());
            if (std::memcmp(buf.data() + p, kPrefix, 6) == 0) {
                char letter = buf[p + 6];
                if (letter >= 'A' && letter <= 'D') found = static_cast<OscMarker>(letter - 'A');
                p += 6;
            } else {
                ++p;
            }
        }
    };
    if (tail.empty()) {
        scan(chunk);
    } else {
        // Only a marker that starts in the tail needs the joined buffer: scan the seam first,
        // then the chunk itself without copying it.
        std::string seam = tail;
        seam.append(chunk.substr(0, std::min<std::size_t>(chunk.size(), kMarkerTail + 1)));
        std::size_t p = 0;
        const std::size_t limit = tail.size(); // window starts inside the tail
        while (p < limit && p + 6 < seam.size()) {
            if (std::memcmp(seam.data() + p, kPrefix, 6) == 0) {
                char letter = seam[p + 6];
                if (letter >= 'A' && letter <= 'D') found = static_cast<OscMarker>(letter - 'A');
                p += 6;
            } else {
                ++p;
            }
        }
        // A prefix that began in the tail may have skipped us past the seam.
        std::size_t start = p > limit ? p - limit : 0;
        if (start < chunk.size()) scan(chunk.substr(start));
    }
    const std::size_t keep = std::min(chunk.size(), kMarkerTail);
    tail.assign(chunk.data() + chunk.size() - keep, keep);
    return found;
}

} // namespace qv
