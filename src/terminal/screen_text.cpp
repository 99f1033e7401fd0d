#include <terminal/screen_text.hpp>

#include <terminal/unicode_text.hpp>

namespace qv {
namespace {

constexpr std::string_view kOpen = "\u27e6";
constexpr std::string_view kClose = "\u27e7";

void append_cell(std::string& out, const Cell& cell) {
    for (int i = 0; i < kMaxCellChars && cell.chars[i]; ++i)
        append_utf8(out, cell.chars[i]);
}

} // namespace

bool is_grey(const CellColor& color) {
    switch (color.kind) {
    case CellColor::Kind::Default:
        return false;
    case CellColor::Kind::Indexed:
        return color.index == 8 || (color.index >= 236 && color.index <= 243);
    case CellColor::Kind::Rgb: {
        int hi = std::max({color.r, color.g, color.b});
        int lo = std::min({color.r, color.g, color.b});
        return hi >= 24 && hi <= 160 && hi - lo <= 24;
    }
    }
    return false;
}

std::string screen_text(const Screen& screen) {
    std::string out;
    for (int r = 0; r < screen.rows(); ++r) {
        const ScreenRow& row = screen.row(r);
        int last = -1;
        for (int c = row.used - 1; c >= 0; --c) {
            const Cell& cell = row.cells[static_cast<std::size_t>(c)];
            if (!cell.empty() && !cell.wide_continuation) {
                last = c;
                break;
            }
        }
        for (int c = 0; c <= last; ++c) {
            const Cell& cell = row.cells[static_cast<std::size_t>(c)];
            if (cell.wide_continuation) continue;
            if (cell.empty())
                out.push_back(' ');
            else
                append_cell(out, cell);
        }
        if (!row.wrapped) out.push_back('\n');
    }
    trim_trailing_space(out);
    return out;
}

std::string marked_screen_text(const Screen& screen) {
    std::string out;
    std::string line;
    for (int r = 0; r < screen.rows(); ++r) {
        const ScreenRow& row = screen.row(r);
        line.clear();
        bool open = false;
        // Cells from `used` on are blank: they would only add spaces that are trimmed away.
        for (int c = 0; c < row.used; ++c) {
            const Cell& cell = row.cells[static_cast<std::size_t>(c)];
            if (cell.wide_continuation) continue;
            if (cell.empty()) {
                if (open) {
                    line.append(kClose);
                    open = false;
                }
                line.push_back(' ');
                continue;
            }
            bool grey = is_grey(cell.fg);
            if (grey && !open) {
                line.append(kOpen);
                open = true;
            } else if (!grey && open) {
                line.append(kClose);
                open = false;
            }
            append_cell(line, cell);
        }
        if (open) line.append(kClose);
        out.append(trim_trailing_space(std::string_view(line)));
        out.push_back('\n');
    }
    trim_trailing_space(out);
    return out;
}

std::string screen_text(const TerminalSession& session) {
    return session.screen ? screen_text(*session.screen) : std::string();
}

std::string marked_screen_text(const TerminalSession& session) {
    return session.screen ? marked_screen_text(*session.screen) : std::string();
}

} // namespace qv
