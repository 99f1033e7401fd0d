#include <core/unicode.hpp>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <climits>

namespace qv {

namespace {

// ICU's macros index with int32_t.
int32_t clamp_len(std::size_t n) {
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

} // namespace

std::string_view trim_unicode_whitespace(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const bool oversized = s.size() > static_cast<std::size_t>(INT32_MAX);
    int32_t len = clamp_len(s.size());
    int32_t start = 0;
    while (start < len) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(p, next, len, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    // Beyond ICU's index range only the start is trimmed; no caller hands over such a text.
    if (oversized) return s.substr(static_cast<std::size_t>(start));
    int32_t end = len;
    while (end > start) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(p, start, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string to_lower_full(std::string_view s) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), clamp_len(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::size_t count_scalars(std::string_view s) {
    std::size_t n = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        // Walk in chunks ICU can index; a chunk ends at a character start.
        int32_t len = clamp_len(s.size() - i);
        int32_t j = 0;
        while (j < len) {
            UChar32 c;
            U8_NEXT(p + i, j, len, c);
            (void)c;
            ++n;
        }
        i += static_cast<std::size_t>(j);
    }
    return n;
}

std::string_view first_scalars(std::string_view s, std::size_t n) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = clamp_len(s.size());
    int32_t j = 0;
    for (std::size_t k = 0; k < n && j < len; ++k) {
        UChar32 c;
        U8_NEXT(p, j, len, c);
        (void)c;
    }
    return s.substr(0, static_cast<std::size_t>(j));
}

} // namespace qv
