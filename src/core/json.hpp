#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace qv {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The file form: two-space indent, one member per line, no final line feed.
// Invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string to_file_form(const json& v);
std::string to_file_form(const ordered_json& v);

// The wire form: compact, one line (object keys in byte order for map-built values).
std::string to_wire(const json& v);

// Parses without throwing; a leading UTF-8 byte-order mark is skipped.
// Returns a discarded value on any error (test with `is_discarded()`).
json parse_json(std::string_view text);

} // namespace qv
