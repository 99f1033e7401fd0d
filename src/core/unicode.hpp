#pragma once

#include <string>
#include <string_view>

namespace qv {

// `s` without Unicode white space (the White_Space property) at either end. Ill-formed
// UTF-8 is never white space, so it stays.
std::string_view trim_unicode_whitespace(std::string_view s);

// The same at the end only.
std::string_view trim_trailing_unicode_whitespace(std::string_view s);

// Whether `c` has the Unicode White_Space property (ICU's u_isUWhiteSpace).
bool is_unicode_white_space(char32_t c);

// Full Unicode lower-casing (one character may become several), locale-independent.
// Ill-formed UTF-8 sequences are replaced by U+FFFD.
std::string to_lower_full(std::string_view s);

// Number of Unicode scalar values in `s`; each ill-formed sequence counts as one.
std::size_t count_scalars(std::string_view s);

// The first `n` scalar values of `s` (the whole text when it is shorter), cut at a
// character boundary.
std::string_view first_scalars(std::string_view s, std::size_t n);

} // namespace qv
