#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// White space as the screen texts and the classifier define it: space, tab, line feed,
// vertical tab, form feed, carriage return, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
constexpr bool is_unicode_space(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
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

// Decodes the character at `i` and moves past it. Ill-formed bytes come back one at a time
// as U+FFFD (the texts here are valid UTF-8; this only keeps a bad one from looping).
char32_t next_code_point(std::string_view s, std::size_t& i);

// Start of the character that ends just before `end` (for trimming from the back).
std::size_t previous_code_point_start(std::string_view s, std::size_t end);

// Removes trailing white space.
void trim_trailing_space(std::string& s);
std::string_view trim_trailing_space(std::string_view s);

} // namespace qv
