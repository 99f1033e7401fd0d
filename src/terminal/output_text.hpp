#pragma once

#include <terminal/pty_state.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::size_t kReadChunk = 4096;
inline constexpr std::size_t kScrollbackLimit = 204800;
inline constexpr std::size_t kMarkerTail = 6;

// Decodes one chunk of pty output. An incomplete character at the chunk's end stays in
// `carry` for the next chunk, also after an invalid byte earlier in the chunk; every other
// invalid sequence becomes U+FFFD.
std::string utf8_stream_decode(std::string& carry, std::string_view chunk);

// Removes escape sequences, control strings and control characters but tab, line feed and
// carriage return.
std::string strip_ansi(std::string_view text);

// Appends and trims from the front to at most kScrollbackLimit bytes, at a character start.
void append_scrollback(std::string& scrollback, std::string_view text);

// Scans `tail` + `chunk` for ESC "]133;" A, B, C or D. Returns the last one found, or None.
// `tail` becomes the chunk's last kMarkerTail bytes.
OscMarker scan_markers(std::string& tail, std::string_view chunk);

} // namespace qv
