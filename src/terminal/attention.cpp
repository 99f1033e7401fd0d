/*
 * Decides whether a terminal is working, awaiting input or idle from two screen snapshots. The
 * spinner test compares them glyph by glyph with white space skipped, so a spinner frame that
 * moved alone still counts as activity. Classification checks, in order: the shell marker, quiet
 * time, a bell, a trailing prompt character, known phrases, a trailing question mark, and prompt
 * glyphs near the bottom.
 */
#include <terminal/attention.hpp>

#include <terminal/unicode_text.hpp>

#include <core/unicode.hpp>

namespace qv {
namespace {

constexpr char32_t kPromptGlyphs[] = {0x276F, 0x203A, 0x25B6, 0x25B8};

bool is_spinner(char32_t c) {
    if (c >= 0x2800 && c <= 0x28FF) return true; // Braille patterns
    switch (c) {
    case U'\\':
    case U'|':
    case U'-':
    case U'/':
    case U'.':
    case 0x00B7:
    case 0x2022:
    case 0x2217:
    case 0x22C6:
    case 0x25CB:
    case 0x25CC:
    case 0x25CD:
    case 0x25CF:
    case 0x25D0:
    case 0x25D1:
    case 0x25D2:
    case 0x25D3:
    case 0x25F4:
    case 0x25F5:
    case 0x25F6:
    case 0x25F7:
    case 0x2722:
    case 0x2726:
    case 0x2727:
    case 0x2731:
    case 0x2733:
    case 0x2736:
    case 0x273B:
    case 0x273D:
        return true;
    default:
        return false;
    }
}

// Next non-white-space character at or after `i`, or 0 when the text has run out.
bool next_visible(std::string_view s, std::size_t& i, char32_t& c) {
    // Advances `i` past each code point it reads, so on success `i` sits just after `c`, with any
    // white space before it consumed.
    while (i < s.size()) {
        c = next_code_point(s, i);
        if (!is_unicode_space(c)) return true;
    }
    return false;
}

bool begins_with_prompt_glyph(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        char32_t c = next_code_point(line, i);
        // Leading white space is skipped; only the first visible character is tested against the
        // glyphs.
        if (is_unicode_space(c)) continue;
        for (char32_t g : kPromptGlyphs)
            if (c == g) return true;
        return false;
    }
    return false;
}

} // namespace

bool only_spinner_changed(std::string_view previous, std::string_view current) {
    // Identical texts are no change at all, so they give false rather than a spinner-only change.
    if (previous == current) return false;
    std::size_t i = 0, j = 0;
    bool differed = false;
    for (;;) {
        char32_t a = 0, b = 0;
        bool has_a = next_visible(previous, i, a);
        bool has_b = next_visible(current, j, b);
        if (!has_a && !has_b) break;
        if (has_a && has_b) {
            if (a == b) continue;
            if (!is_spinner(a) || !is_spinner(b)) return false;
            differed = true;
            continue;
        }
        // One text ran out: whatever is left of the other must be spinner frames.
        if (!is_spinner(has_a ? a : b)) return false;
        differed = true;
    }
    // True only when at least one spinner pair differed. For example, "| a" against "/ b" gives
    // false, because a and b are not spinners.
    return differed;
}

TerminalStatus classify_attention(std::string_view previous, std::string_view current,
                                  std::chrono::nanoseconds quiet,
                                  std::chrono::nanoseconds threshold, bool bell,
                                  const std::vector<std::string>& extra_phrases, OscMarker marker) {
    // Marker C forces Working regardless of quiet time or screen text.
    if (marker == OscMarker::C) return TerminalStatus::Working;
    const bool quiet_enough = quiet >= threshold;
    // Marker D on a quiet screen gives Idle unless only a spinner moved. That case falls through
    // and ends as Working a few lines below.
    if (marker == OscMarker::D && quiet_enough && !only_spinner_changed(previous, current))
        return TerminalStatus::Idle;
    if (!quiet_enough) return TerminalStatus::Working;
    if (only_spinner_changed(previous, current)) return TerminalStatus::Working;
    if (bell) return TerminalStatus::Awaiting;

    std::string_view t = trim_trailing_space(current);
    if (t.empty()) return TerminalStatus::Idle;
    char last = t.back();
    // A trailing #, $ or % is taken as a shell prompt waiting idle.
    if (last == '#' || last == '$' || last == '%') return TerminalStatus::Idle;

    // Matching ignores case: the screen and each extra phrase are lowered the same way before the
    // substring search.
    const std::string lowered = to_lower_full(t);
    for (std::string_view phrase : AWAITING_PHRASES)
        if (lowered.find(phrase) != std::string::npos) return TerminalStatus::Awaiting;
    for (const std::string& phrase : extra_phrases)
        if (lowered.find(to_lower_full(phrase)) != std::string::npos)
            return TerminalStatus::Awaiting;

    // T ends with no white space, so its last non-blank line ends where T ends.
    if (last == '?') return TerminalStatus::Awaiting;

    // The last 8 lines, counted from the end, blank ones included.
    std::size_t end = t.size();
    for (int n = 0; n < 8; ++n) {
        // Each round takes the line that ends at `end`, then moves `end` to that line's line feed.
        // For example, "a\nb" yields b, then a, then stops at the start of the text.
        std::size_t nl = end == 0 ? std::string_view::npos : t.rfind('\n', end - 1);
        std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
        std::string_view line = t.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (begins_with_prompt_glyph(line)) return TerminalStatus::Awaiting;
        if (nl == std::string_view::npos) break;
        end = nl;
    }
    return TerminalStatus::Idle;
}

} // namespace qv
