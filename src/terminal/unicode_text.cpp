/*
 * Forwards decoding and trailing-space trimming to the core Unicode helpers; the string overload
 * shrinks the string to the trimmed view's length.
 */
#include <terminal/unicode_text.hpp>

#include <core/utf8.hpp>

namespace qv {

char32_t next_code_point(std::string_view s, std::size_t& i) {
    return next_scalar(s, i);
}

std::string_view trim_trailing_space(std::string_view s) {
    return trim_trailing_unicode_whitespace(s);
}

void trim_trailing_space(std::string& s) {
    s.resize(trim_trailing_space(std::string_view(s)).size());
}

} // namespace qv
