/*
 * Tests the helpers that turn raw terminal output into text. utf8_stream_decode works across
 * chunks, strip_ansi removes escapes, append_scrollback trims to kScrollbackLimit, and
 * scan_markers finds OSC 133 prompt markers. The decoder's carry and the scanner's tail are
 * strings the caller owns and hands back on every call, so that a character or marker split
 * between chunks is still seen whole. scan_markers is checked both by table and against
 * reference_scan over random splits.
 */
#include <terminal/output_text.hpp>

#include <gtest/gtest.h>

#include <random>

namespace qv {
namespace {

// Chunks are fed in order through one carry, and texts[i] is the output expected for chunk i. A
// trailing incomplete character waits in the carry, while bytes that cannot form a character come
// out as U+FFFD (EF BF BD). For example, E2 82 followed by "x" yields one U+FFFD and then "x".
TEST(Utf8StreamDecode, CarriesSplitCharacters) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> texts;
        std::string carry_after;
    };
    const Case cases[] = {
        {"euro split 2+1",
         {"a\xE2\x82", "\xAC"
                       "b"},
         {"a", "\xE2\x82\xAC"
               "b"},
         ""},
        {"only a lead byte", {"\xC3"}, {""}, "\xC3"},
        {"lead byte then rest", {"\xC3", "\xA9"}, {"", "\xC3\xA9"}, ""},
        {"invalid byte mid-chunk",
         {"a\xFF"
          "b"},
         {"a\xEF\xBF\xBD"
          "b"},
         ""},
        // An invalid byte earlier in the chunk does not destroy the split character.
        {"invalid then split",
         {"\xFF"
          "a\xE2\x82",
          "\xAC"},
         {"\xEF\xBF\xBD"
          "a",
          "\xE2\x82\xAC"},
         ""},
        {"stray continuation at end", {"a\x82"}, {"a\xEF\xBF\xBD"}, ""},
        {"lead that cannot continue", {"a\xE0\x80"}, {"a\xEF\xBF\xBD\xEF\xBF\xBD"}, ""},
        {"four-byte split 1+3", {"\xF0", "\x9F\x98\x80"}, {"", "\xF0\x9F\x98\x80"}, ""},
        {"broken carry then ascii", {"\xE2\x82", "x"}, {"", "\xEF\xBF\xBDx"}, ""},
    };
    for (const Case& c : cases) {
        std::string carry;
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            EXPECT_EQ(utf8_stream_decode(carry, c.chunks[i]), c.texts[i]) << c.name << " #" << i;
        // Of these cases, only a chunk ending in a lone lead byte leaves anything carried.
        EXPECT_EQ(carry, c.carry_after) << c.name;
    }
}

TEST(StripAnsi, Table) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"\x1b[31mword\x1b[0m", "word"},
        {"\x1b]0;title\x07x", "x"},
        {"\x1b]0;title\x1b\\x", "x"},
        {"\x1b]0;title\x1b[1mx", "[1mx"},
        {"a\x1b", "a"},
        {"a\fb\tc", "ab\tc"},
        {"line\r\n", "line\r\n"},
        {"\x1b[", ""},
        {"\x1b]unterminated", ""},
        {"\x1b(Bok", "Bok"},
        {"a\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\b", "ab"}, // graphics query
        {"a\x1bPq#0;2;0;0;0\x1b\\b", "ab"},
        {"a\x1b^private\x07"
         "b\x1bXsos\x1b\\c",
         "abc"},
        {"\x1b\xC3\xA9z", "z"},           // ESC and a whole two-byte character
        {"\x7f\xC2\x85", "\x7f\xC2\x85"}, // DEL and C1 controls are kept
        {"\x1b[38;2;1;2;3m\xE2\x9D\xAF ok", "\xE2\x9D\xAF ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

TEST(AppendScrollback, KeepsNewestWholeCharacters) {
    // Starting from a buffer exactly at the limit, the append must drop the oldest bytes so that
    // the size stays at the limit.
    std::string sb(kScrollbackLimit, 'x');
    append_scrollback(sb, "tail");
    EXPECT_EQ(sb.size(), kScrollbackLimit);
    EXPECT_TRUE(sb.ends_with("tail"));

    // A cut inside a three-byte character moves forward to the next character.
    std::string euro = "\xE2\x82\xAC";
    std::string wide;
    // The loop can overshoot the limit by up to two bytes, since it adds whole three-byte
    // characters.
    while (wide.size() < kScrollbackLimit)
        wide += euro;
    append_scrollback(wide, "z");
    EXPECT_LE(wide.size(), kScrollbackLimit);
    // A cut that lands inside a character moves forward to the next lead byte, which can leave up
    // to three bytes under the limit.
    EXPECT_GE(wide.size(), kScrollbackLimit - 3);
    EXPECT_EQ(static_cast<unsigned char>(wide[0]), 0xE2);
    EXPECT_TRUE(wide.ends_with("z"));

    std::string small = "ab";
    // Below the limit nothing is trimmed.
    append_scrollback(small, "c");
    EXPECT_EQ(small, "abc");
}

// The scan as the rules say it, over the joined buffer, to check the seam handling against.
OscMarker reference_scan(std::string& tail, std::string_view chunk) {
    std::string buf = tail + std::string(chunk);
    OscMarker found = OscMarker::None;
    // Fewer than 7 bytes cannot hold the 6-byte prefix and its letter.
    if (buf.size() >= 7) {
        for (std::size_t p = 0; p + 6 < buf.size();) {
            if (buf.compare(p, 6, "\x1b]133;") == 0) {
                char l = buf[p + 6];
                if (l >= 'A' && l <= 'D') found = static_cast<OscMarker>(l - 'A');
                p += 6;
            } else {
                ++p;
            }
        }
    }
    // Only the chunk's last 6 bytes, or fewer if the chunk is shorter, are kept. For example, with
    // "\x1b]13" then "3;A", the tail is those 4 bytes, the joined buffer has 7, and A is found.
    std::size_t keep = std::min<std::size_t>(chunk.size(), 6);
    tail.assign(chunk.substr(chunk.size() - keep));
    return found;
}

TEST(ScanMarkers, Table) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<OscMarker> found;
    };
    using M = OscMarker;
    const Case cases[] = {
        {"prefix then letter", {"xx\x1b]133;", "Cyy"}, {M::None, M::C}},
        {"split 3+3 with letter", {"\x1b]1", "33;D\x07"}, {M::None, M::D}},
        {"D A B in one chunk", {"\x1b]133;D\x07\x1b]133;A\x07$ \x1b]133;B\x07"}, {M::B}},
        {"letter E ignored", {"\x1b]133;E\x07"}, {M::None}},
        {"lower case ignored", {"\x1b]133;a\x07"}, {M::None}},
        {"short first chunk", {"\x1b]13", "3;A"}, {M::None, M::A}},
        {"too short to scan", {"\x1b]133"}, {M::None}},
    };
    for (const Case& c : cases) {
        std::string tail;
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            EXPECT_EQ(scan_markers(tail, c.chunks[i]), c.found[i]) << c.name << " #" << i;
    }
}

TEST(ScanMarkers, AgreesWithJoinedScanOnRandomSplits) {
    // The fixed seed makes every run split the stream the same way.
    std::mt19937 rng(7);
    // Partial prefixes and split halves make seams fall inside markers.
    const std::string pieces[] = {"\x1b]133;A", "\x1b]133;B", "\x1b]133;C", "\x1b]133;D",
                                  "\x1b]133;",  "\x1b]13",    "abc",        "\x07",
                                  "\x1b",       "]133;C"};
    for (int round = 0; round < 300; ++round) {
        std::string stream;
        for (int k = 0; k < 12; ++k)
            stream += pieces[rng() % std::size(pieces)];
        std::string t1, t2;
        std::size_t pos = 0;
        while (pos < stream.size()) {
            // Chunks of 1 to 9 bytes include many shorter than the 6-byte tail.
            std::size_t len = 1 + rng() % 9;
            std::string_view chunk = std::string_view(stream).substr(pos, len);
            ASSERT_EQ(scan_markers(t1, chunk), reference_scan(t2, chunk)) << round;
            // Comparing the tails too checks that the kept state matches, not just the result.
            ASSERT_EQ(t1, t2);
            pos += chunk.size();
        }
    }
}

} // namespace
} // namespace qv
