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

bool is_unicode_white_space(char32_t c) {
    // ASCII, by far the most common, without a call into ICU.
    if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_unicode_whitespace(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = clamp_len(s.size());
    int32_t start = 0;
    while (start < len) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(p, next, len, c);
        if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
        start = next;
    }
    return trim_trailing_unicode_whitespace(s.substr(static_cast<std::size_t>(start)));
}

std::string_view trim_trailing_unicode_whitespace(std::string_view s) {
    // Beyond ICU's index range nothing is trimmed; no caller hands over such a text.
    if (s.size() > static_cast<std::size_t>(INT32_MAX)) return s;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t end = clamp_len(s.size());
    while (end > 0) {
        const uint8_t last = p[end - 1];
        if (last < 0x80) { // ASCII without the decoder: rows of a screen end in many spaces
            if (last != 0x20 && (last < 0x09 || last > 0x0D)) break;
            --end;
            continue;
        }
        int32_t prev = end;
        UChar32 c;
        U8_PREV(p, 0, prev, c);
        if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
        end = prev;
    }
    return s.substr(0, static_cast<std::size_t>(end));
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
