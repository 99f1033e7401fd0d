#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Length of the longest prefix of `s` that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD (maximal-subpart rule).
std::string to_valid_utf8(std::string_view s);

} // namespace qv
