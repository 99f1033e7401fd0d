#include <terminal/unicode_text.hpp>

#include <core/utf8.hpp>

namespace qv {

char32_t next_code_point(std::string_view s, std::size_t& i) {
    return next_scalar(s, i);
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
    return trim_trailing_unicode_whitespace(s);
}

void trim_trailing_space(std::string& s) {
    s.resize(trim_trailing_space(std::string_view(s)).size());
}

} // namespace qv
