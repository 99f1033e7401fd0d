/*
 * Builds one event's frame for the page: two 32-bit little-endian lengths, the [name, payload]
 * JSON header, then the raw data, if any.
 */
#include <framework/event_frames.hpp>

namespace qv {

namespace {
// Least significant byte first: 0x01020304 appends the bytes 04 03 02 01.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
} // namespace

std::string event_frame(std::string_view event, const json& payload, const std::string* data) {
    std::string header = to_wire(json::array({std::string(event), payload}));
    std::string frame;
    frame.reserve(8 + header.size() + (data ? data->size() : 0));
    put_u32(frame, static_cast<std::uint32_t>(header.size()));
    put_u32(frame, data ? static_cast<std::uint32_t>(data->size()) : kNoFrameData);
    frame += header;
    if (data) frame += *data;
    return frame;
}

} // namespace qv
