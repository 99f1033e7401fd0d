#include <terminal/unicode_text.hpp>

namespace qv {

char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    i += len;
    return c;
}

std::size_t previous_code_point_start(std::string_view s, std::size_t end) {
    std::size_t i = end;
    std::size_t back = 0;
    while (i > 0 && back < 4) {
        --i;
        ++back;
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return i;
    }
    return end - 1;
}

std::string_view trim_trailing_space(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        auto last = static_cast<unsigned char>(s[end - 1]);
        if (last < 0x80) {
            if (!is_unicode_space(last)) break;
            --end;
            continue;
        }
        std::size_t start = previous_code_point_start(s, end);
        std::size_t i = start;
        char32_t c = next_code_point(s, i);
        if (i != end || !is_unicode_space(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

void trim_trailing_space(std::string& s) {
    s.resize(trim_trailing_space(std::string_view(s)).size());
}

} // namespace qv
