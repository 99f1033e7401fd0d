#pragma once

#include <core/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// How events travel to the page: the page fetches them from our own scheme, and each answer
// is a run of frames, each one event, in the order they were sent. A frame is its header's
// length and its data's length (both 32-bit little-endian), the header as JSON text
// [name, payload], then the data's bytes, which the page hands over as a byte array in the
// payload's "data". Terminal output goes as it is, so nothing escapes it as JSON text, builds
// a page string of it or parses it back.
inline constexpr std::uint32_t kNoFrameData = 0xFFFFFFFFu; // the data length of an event without

// The frame of one event; `data` is nullptr for an event without raw data.
std::string event_frame(std::string_view event, const json& payload, const std::string* data);

} // namespace qv
