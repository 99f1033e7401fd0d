#pragma once

#include <core/result.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The deepest nesting accepted from outside (files, bridge lines, the tool's arguments and
// replies, HTTP replies). The library parses, copies and serialises recursively, one stack
// frame per level: a few hundred KB of "[" would overflow the stack at every later dump.
inline constexpr std::size_t kMaxJsonDepth = 256;

// The file form: two-space indent, one member per line, no final line feed.
// Invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string to_file_form(const json& v);
std::string to_file_form(const ordered_json& v);

// The wire form: compact, one line (object keys in byte order for map-built values).
std::string to_wire(const json& v);

// False when `text` opens more than `max_depth` arrays or objects at once before it stops
// being JSON. A scan of the bytes alone, so nothing is built for a text that is refused; for
// any text that parses, it is exactly the parser's nesting depth.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Parses one JSON value without throwing, refusing text nested deeper than `max_depth`.
// The error is the parser's message, or "nesting deeper than N levels".
Result<json> parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The same, quietly: a leading UTF-8 byte-order mark is skipped, and any error (too deep
// included) gives a discarded value (test with `is_discarded()`).
json parse_json(std::string_view text);

} // namespace qv
