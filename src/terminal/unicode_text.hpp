#pragma once

#include <core/unicode.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// White space as the screen texts and the classifier define it: the Unicode White_Space
// property.
inline bool is_unicode_space(char32_t c) {
    return is_unicode_white_space(c);
}

inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x110000) {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes the character at `i` and moves past it (next_scalar: an ill-formed sequence comes
// back as U+FFFD).
char32_t next_code_point(std::string_view s, std::size_t& i);

// Removes trailing white space.
void trim_trailing_space(std::string& s);
std::string_view trim_trailing_space(std::string_view s);

} // namespace qv
