#include <terminal/cell_width.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The columns the width rule gives a text written from the start of a line.
int columns_of(const std::vector<char32_t>& text) {
    std::uint32_t before = 0;
    int total = 0;
    for (const char32_t cp : text) {
        const std::uint32_t props = qv::char_properties(cp, before);
        total += qv::joins(props) ? qv::cluster_width(props) - qv::cluster_width(before)
                                  : qv::cluster_width(props);
        before = props;
    }
    return total;
}

// What the agents' width library counts (tests/fixtures/cell-widths.txt says which version);
// the page's emulator is held to the same file.
TEST(CellWidth, CountsAsTheAgentsWidthLibrary) {
    std::ifstream in(QV_FIXTURES_DIR "/cell-widths.txt");
    ASSERT_TRUE(in) << "no " QV_FIXTURES_DIR "/cell-widths.txt";
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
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
        ++cases;
    }
    EXPECT_GT(cases, 50);
}

} // namespace
