/*
 * Checks two width computations against a fixture file of expected column counts. columns_of walks
 * the code points through qv::char_properties, carrying the previous code point's properties
 * forward. screen_columns_of encodes the same text as UTF-8, feeds it to a Screen and reads where
 * the cursor lands. Each counted fixture line holds three tab-separated fields: the columns, the
 * code points in hex separated by spaces, and a description.
 */
#include <terminal/cell_width.hpp>
#include <terminal/screen.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The columns the width rule gives a text written from the start of a line.
int columns_of(const std::vector<char32_t>& text) {
    // Starting at 0 means the first code point is judged with no character before it.
    std::uint32_t before = 0;
    int total = 0;
    for (const char32_t cp : text) {
        const std::uint32_t props = qv::char_properties(cp, before);
        // A code point that joins the cluster adds only the change in the cluster's width. For
        // example, a cluster going from 1 to 2 columns adds 1, so each cluster is counted once at
        // its final width.
        total += qv::joins(props) ? qv::cluster_width(props) - qv::cluster_width(before)
                                  : qv::cluster_width(props);
        before = props;
    }
    return total;
}

// The number of bytes follows the code point's range. U+20AC, being below 0x10000, takes three
// bytes: 0xE0|(0x20AC>>12) = E2, 0x80|((0x20AC>>6)&0x3F) = 82, and 0x80|(0x20AC&0x3F) = AC.
std::string utf8(const std::vector<char32_t>& text) {
    std::string out;
    for (const char32_t cp : text) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Where the screen model's cursor stands after `text` written from the start of a line.
int screen_columns_of(const std::vector<char32_t>& text) {
    // Forty columns leaves room on one row, so while a case stays narrower than that, the cursor's
    // x is its width.
    qv::Screen screen(2, 40);
    screen.feed(utf8(text));
    return screen.grid().buffer().x;
}

// What the agents' width library counts (tests/fixtures/cell-widths.txt says which version);
// the page's emulator is held to the same file.
TEST(CellWidth, CountsAsTheAgentsWidthLibrary) {
    std::ifstream in(QV_FIXTURES_DIR "/cell-widths.txt");
    ASSERT_TRUE(in) << "no " QV_FIXTURES_DIR "/cell-widths.txt";
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with '#' are not cases.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string columns, hex, what;
        std::getline(fields, columns, '\t');
        std::getline(fields, hex, '\t');
        std::getline(fields, what);
        std::vector<char32_t> text;
        std::istringstream points(hex);
        for (std::string p; points >> p;)
            text.push_back(static_cast<char32_t>(std::stoul(p, nullptr, 16)));
        EXPECT_EQ(columns_of(text), std::stoi(columns)) << what << " (" << hex << ")";
        EXPECT_EQ(screen_columns_of(text), std::stoi(columns))
            << "the screen model: " << what << " (" << hex << ")";
        ++cases;
    }
    // An unreadable or near-empty fixture would otherwise pass, since a loop with no cases checks
    // nothing.
    EXPECT_GT(cases, 50);
}

} // namespace
