// Prints the screen model's cells for streams read from standard input, for the comparison
// with the page's emulator (frontend/tests/page-diff). One round a line:
//   <rows> <cols> <piece in hex> <piece in hex> ...
// and one line back: a JSON array of rows, each an array of [characters, columns] per cell
// (2 the left half of a wide cell, 0 its right half, 1 any other).
#include <terminal/screen.hpp>
#include <terminal/unicode_text.hpp>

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

void json_string(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

} // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        int rows = 0, cols = 0;
        in >> rows >> cols;
        qv::Screen screen(rows, cols);
        std::string hex;
        while (in >> hex)
            screen.feed(from_hex(hex));
        std::string out = "[";
        for (int r = 0; r < screen.rows(); ++r) {
            out += r ? ",[" : "[";
            const auto& cells = screen.row(r).cells;
            for (int c = 0; c < screen.cols(); ++c) {
                const qv::Cell& cell = cells[static_cast<std::size_t>(c)];
                std::string chars;
                for (int k = 0; k < qv::kMaxCellChars && cell.chars[k]; ++k)
                    qv::append_utf8(chars, cell.chars[k]);
                const bool left = !chars.empty() && c + 1 < screen.cols() &&
                                  !cell.wide_continuation &&
                                  cells[static_cast<std::size_t>(c) + 1].wide_continuation;
                out += c ? ",[" : "[";
                json_string(out, chars);
                out += cell.wide_continuation ? ",0]" : left ? ",2]" : ",1]";
            }
            out += ']';
        }
        out += ']';
        std::cout << out << std::endl;
    }
    return 0;
}
