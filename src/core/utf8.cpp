#include <core/utf8.hpp>

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace qv {
namespace {

const uint8_t* bytes_of(std::string_view s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Decodes the sequence at `i` (which must be below `s.size()`) and moves past its maximal
// subpart; false when it was ill-formed. ICU indexes with int32_t, so a sequence is decoded
// within a window of at most four bytes, the longest one there is.
bool decode_at(std::string_view s, std::size_t& i, UChar32& c) {
    const auto* p = bytes_of(s) + i;
    const int32_t window = static_cast<int32_t>(std::min<std::size_t>(4, s.size() - i));
    int32_t j = 0;
    U8_NEXT(p, j, window, c);
    i += static_cast<std::size_t>(j);
    return c >= 0;
}

// Moves `i` past the run of ASCII from `i` on: the common case, without the decoder.
void skip_ascii(std::string_view s, std::size_t& i) {
    const auto* p = bytes_of(s);
    while (i < s.size() && p[i] < 0x80)
        ++i;
}

} // namespace

bool is_valid_utf8(std::string_view s) {
    return valid_utf8_prefix(s) == s.size();
}

std::size_t valid_utf8_prefix(std::string_view s) {
    std::size_t i = 0;
    for (;;) {
        skip_ascii(s, i);
        if (i >= s.size()) return i;
        const std::size_t start = i;
        UChar32 c;
        if (!decode_at(s, i, c)) return start;
    }
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0, copied = 0;
    for (;;) {
        skip_ascii(s, i);
        if (i >= s.size()) break;
        const std::size_t seq = i;
        UChar32 c;
        if (decode_at(s, i, c)) continue;
        out.append(s.data() + copied, seq - copied);
        out += "\xEF\xBF\xBD";
        copied = i;
    }
    out.append(s.data() + copied, s.size() - copied);
    return out;
}

char32_t next_scalar(std::string_view s, std::size_t& i) {
    UChar32 c;
    if (!decode_at(s, i, c)) return 0xFFFD;
    return static_cast<char32_t>(c);
}

std::size_t utf8_sequence_length(unsigned char lead) {
    if (U8_IS_SINGLE(lead)) return 1;
    if (!U8_IS_LEAD(lead)) return 0;
    return static_cast<std::size_t>(U8_COUNT_TRAIL_BYTES(lead)) + 1;
}

std::size_t incomplete_utf8_tail(std::string_view s) {
    const std::size_t n = s.size();
    // The longest cut-short sequence first: its lead is at most three bytes back.
    for (std::size_t back = std::min<std::size_t>(3, n); back > 0; --back) {
        const std::size_t start = n - back;
        if (utf8_sequence_length(static_cast<unsigned char>(s[start])) <= back) continue;
        std::size_t i = start;
        UChar32 c;
        // Cut short, not ill-formed: the decoder's maximal subpart reaches the end.
        if (!decode_at(s, i, c) && i == n) return back;
    }
    return 0;
}

} // namespace qv
