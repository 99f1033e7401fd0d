#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// The one UTF-8 decoder (ICU's macros; header-only, so the tool compiles it without linking
// ICU). Well-formed means no overlongs, no surrogates, nothing above U+10FFFF.

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Length of the longest prefix of `s` that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD (maximal-subpart rule).
std::string to_valid_utf8(std::string_view s);

// Decodes the character at `i` and moves past it; an ill-formed sequence (its maximal
// subpart) comes back as U+FFFD.
char32_t next_scalar(std::string_view s, std::size_t& i);

// Bytes a sequence starting with `lead` takes: 1 for ASCII, 2 to 4 for a lead byte, 0 for a
// byte that starts none.
std::size_t utf8_sequence_length(unsigned char lead);

// Length of the sequence at the very end of `s` that is cut short but could still become a
// character once more bytes arrive; 0 when there is none.
std::size_t incomplete_utf8_tail(std::string_view s);

} // namespace qv
