// Prints the screen model's rows after streams and resizes read from standard input, for the
// comparison with the page's emulator (frontend/tests/reflow). One case a line:
//   <rows> <cols> <step> <step> ...
// where a step is a piece of output in hex, or R<rows>x<cols> for a resize. One line back: a
// JSON array with, before and after every resize and at the end, the rows as UTF-8 in hex (every
// cell, a blank as a space, a wide character once) and the rows' wrapped flags.
#include <terminal/screen.hpp>
#include <terminal/unicode_text.hpp>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

void snapshot(std::string& out, const qv::Screen& screen) {
    out += out.size() > 1 ? ",{\"rows\":[" : "{\"rows\":[";
    std::string wrapped;
    for (int r = 0; r < screen.rows(); ++r) {
        const qv::ScreenRow& row = screen.row(r);
        std::string text;
        for (int c = 0; c < screen.cols(); ++c) {
            const qv::Cell& cell = row.cells[static_cast<std::size_t>(c)];
            if (cell.wide_continuation) continue;
            if (cell.empty()) text += ' ';
            for (int k = 0; k < qv::kMaxCellChars && cell.chars[k]; ++k)
                qv::append_utf8(text, cell.chars[k]);
        }
        out += r ? ",\"" : "\"";
        out += to_hex(text) + '"';
        wrapped += r ? "," : "";
        wrapped += row.wrapped ? "true" : "false";
    }
    out += "],\"wrapped\":[" + wrapped + "]}";
}

} // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        int rows = 0, cols = 0;
        in >> rows >> cols;
        qv::Screen screen(rows, cols);
        std::string out = "[";
        for (std::string step; in >> step;) {
            if (std::sscanf(step.c_str(), "R%dx%d", &rows, &cols) == 2) {
                snapshot(out, screen);
                screen.resize(rows, cols);
                snapshot(out, screen);
            } else {
                screen.feed(from_hex(step));
            }
        }
        snapshot(out, screen);
        std::cout << out << "]" << std::endl;
    }
}
