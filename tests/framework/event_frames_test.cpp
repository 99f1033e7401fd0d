/*
 * Checks that frames made by event_frame can be read back in a row. Each frame starts with two
 * little-endian 32-bit counts: the JSON header's length, then the data's size. The header bytes
 * follow, and then the data, unless the size equals kNoFrameData. decode walks a string of joined
 * frames using those counts. The test then compares each header with the array [event, payload]
 * and each data with what was passed in.
 */
#include <framework/event_frames.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qv {
namespace {

struct Decoded {
    json header;
    std::optional<std::string> data;
};

// Builds a value from four bytes, lowest first: bytes 01 00 00 00 give 1. Without the unsigned
// char cast, a byte of 0x80 or above would sign-extend and set the high bits. The caller must make
// sure at + 4 is within the string.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// Reads frames as the page does; fails the test on a frame that does not fit.
std::vector<Decoded> decode(const std::string& frames) {
    std::vector<Decoded> out;
    std::size_t at = 0;
    while (at < frames.size()) {
        EXPECT_LE(at + 8, frames.size());
        // EXPECT_LE only records a failure. This break is what keeps the u32_at and substr calls
        // below from reading past the end.
        if (at + 8 > frames.size()) break;
        const std::uint32_t head = u32_at(frames, at), size = u32_at(frames, at + 4);
        at += 8;
        Decoded d{json::parse(frames.substr(at, head)), std::nullopt};
        at += head;
        // A size of kNoFrameData means the frame has no data, which is not the same as empty data
        // of size 0. The fourth case depends on that difference.
        if (size != kNoFrameData) {
            EXPECT_LE(at + size, frames.size());
            d.data = frames.substr(at, size);
            at += size;
        }
        out.push_back(std::move(d));
    }
    return out;
}

TEST(EventFrames, EventsInARowComeBackInOrderWithTheirDataByteForByte) {
    struct Case {
        std::string event;
        json payload;
        std::optional<std::string> data;
    };
    std::string every_byte;
    for (int i = 0; i < 256; ++i)
        every_byte += static_cast<char>(i);
    // The cases cover a null payload, terminal escape bytes, empty data, all 256 byte values, and
    // 200000 bytes, which is more than a 16-bit count could hold.
    const std::vector<Case> cases = {
        {"terminal:added", {{"name", "a \"quoted\" ä"}, {"terminalId", "t1"}}, std::nullopt},
        {"connections:changed", nullptr, std::nullopt},
        {"pty:output", {{"terminalId", "t1"}}, std::string("hello \x1b[31mworld\r\n")},
        {"pty:output", {{"terminalId", "t2"}}, std::string()}, // empty, but data all the same
        {"pty:output", {{"terminalId", "t1"}}, every_byte},    // NUL, quotes, cut UTF-8
        {"pty:replay", {{"terminalId", "t3"}}, std::string(200000, 'y')},
    };
    std::string frames;
    for (const auto& c : cases)
        frames += event_frame(c.event, c.payload, c.data ? &*c.data : nullptr);
    auto got = decode(frames);
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i].header, json::array({cases[i].event, cases[i].payload})) << i;
        EXPECT_EQ(got[i].data, cases[i].data) << i;
    }
}

} // namespace
} // namespace qv
