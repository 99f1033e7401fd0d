/*
 * Locates a pointer block in an instruction file, and reads a file's first line the way skill
 * markers are compared.
 */
#include <skills/pointer_block.hpp>

#include <skills/texts.hpp>

#include <core/unicode.hpp>

namespace qv {

std::optional<BlockRange> find_pointer_block(std::string_view text) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = text.find(kPointerEndMarker, from);
        if (end == std::string_view::npos) return std::nullopt;
        // The start is searched only before this end marker. With start lines S1 and S2 before end
        // marker E, the later S2 begins the block.
        const std::size_t start = text.substr(0, end).rfind(kPointerStartPrefix);
        if (start != std::string_view::npos)
            return BlockRange{start, end + kPointerEndMarker.size()};
        from = end + kPointerEndMarker.size();
    }
}

std::string_view first_line_trimmed(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.size() != text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return trim_unicode_whitespace(line);
}

} // namespace qv
