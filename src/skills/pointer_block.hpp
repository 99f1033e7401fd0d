#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qv {

// Byte range [start, end) of a pointer block: from a start line of any version to the end of
// its end marker, markers included, nothing around them.
struct BlockRange {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The block closed by the first end marker that has a start line before it; the last such
// start line begins it. An end marker with no start line before it is skipped, or a stray
// one would hide every block after it and each installation would append another.
std::optional<BlockRange> find_pointer_block(std::string_view text);

// The first line as skill files are recognised by: up to the first line feed, without a
// carriage return before it, trimmed of white space.
std::string_view first_line_trimmed(std::string_view text);

} // namespace qv
