// Prints what the screen model holds after streams read from standard input, for the comparison
// with the page's emulator (frontend/tests/page-diff). One round a line:
//   <rows> <cols> <step> <step> ...
// where a step is a piece of output in hex, or R<rows>x<cols> for a resize. One line back, a
// JSON object: "cells", an array of rows, each an array of [characters, columns] per cell (2 the
// left half of a wide cell, 0 its right half, 1 any other); "cursor", [row, column] where the next
// character lands (-1 when it could not be found); "alt", whether the alternate screen is shown;
// "text", the screen text an agent reads.
#include <terminal/screen.hpp>
#include <terminal/screen_text.hpp>
#include <terminal/unicode_text.hpp>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

void play(qv::Screen& screen, const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
        int rows = 0, cols = 0;
        if (std::sscanf(step.c_str(), "R%dx%d", &rows, &cols) == 2)
            screen.resize(rows, cols);
        else
            screen.feed(from_hex(step));
    }
}

// The screen does not tell where its cursor is. A second screen fed the same steps prints a
// character of its own: where it lands is where the next character goes (the next row's start
// while a wrap is pending). The page's side is found the same way.
constexpr char kProbe[] = "\x1b[4l\x0f\x1b(B#";

std::pair<int, int> find_cursor(const std::vector<std::string>& steps, int rows, int cols) {
    qv::Screen screen(rows, cols);
    play(screen, steps);
    screen.feed(kProbe);
    for (int r = 0; r < screen.rows(); ++r) {
        const auto& cells = screen.row(r).cells;
        for (std::size_t c = 0; c < cells.size(); ++c)
            if (cells[c].chars[0] == '#' && !cells[c].chars[1]) return {r, static_cast<int>(c)};
    }
    return {-1, -1};
}

} // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        int rows = 0, cols = 0;
        in >> rows >> cols;
        std::vector<std::string> steps;
        for (std::string step; in >> step;)
            steps.push_back(step);
        qv::Screen screen(rows, cols);
        play(screen, steps);
        std::string out = "{\"cells\":[";
        for (int r = 0; r < screen.rows(); ++r) {
            out += r ? ",[" : "[";
            const auto& cells = screen.row(r).cells;
            for (int c = 0; c < screen.cols(); ++c) {
                const qv::Cell& cell = cells[static_cast<std::size_t>(c)];
                std::string chars;
                for (int k = 0; k < qv::kMaxCellChars && cell.chars[k]; ++k)
                    qv::append_utf8(chars, cell.chars[k]);
                // A left half may end a row whose right half a narrower width cut off.
                const bool left = !chars.empty() && !cell.wide_continuation && cell.width() == 2;
                out += c ? ",[" : "[";
                json_string(out, chars);
                out += cell.wide_continuation ? ",0]" : left ? ",2]" : ",1]";
            }
            out += ']';
        }
        const auto [cursor_row, cursor_col] = find_cursor(steps, rows, cols);
        out += "],\"cursor\":[" + std::to_string(cursor_row) + "," + std::to_string(cursor_col) +
               "],\"alt\":" + (screen.alt_screen_active() ? "true" : "false") + ",\"text\":";
        json_string(out, qv::screen_text(screen));
        out += '}';
        std::cout << out << std::endl;
    }
    return 0;
}
