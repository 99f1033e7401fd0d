// The direct writer: common text and controls applied to the grid without libvterm.
#include <terminal/screen_internal.hpp>

#include <core/utf8.hpp>
#include <terminal/cell_width.hpp>
#include <terminal/output_text.hpp>
#include <terminal/pty_state.hpp>
#include <terminal/unicode_text.hpp>

#include <unicode/uchar.h>
#include <vterm.h>

#include <algorithm>
#include <cstring>

namespace qv {

using namespace screen_detail;

void Screen::sync_vterm() {
    const bool move =
        m_cur_row != m_vt_row || m_cur_col != m_vt_col || (m_vt_wrap_maybe && !m_wrap_maybe);
    if (!move && !m_pen_stale) return;
    std::string seq;
    const auto num = [&](int n) { seq += std::to_string(n); };
    const auto move_to = [&](int row, int col) {
        seq += "\x1b[";
        num(row + 1);
        seq += ';';
        num(col + 1);
        seq += 'H';
    };
    if (m_pen_stale) {
        const CellColor& fg = m_pen_fg;
        if (fg.kind == CellColor::Kind::Default) {
            seq += "\x1b[39m";
        } else if (fg.kind == CellColor::Kind::Indexed) {
            seq += "\x1b[38;5;";
            num(fg.index);
            seq += 'm';
        } else {
            seq += "\x1b[38;2;";
            num(fg.r);
            seq += ';';
            num(fg.g);
            seq += ';';
            num(fg.b);
            seq += 'm';
        }
    }
    // A cursor move through libvterm also ends any pending wrap, as the moves it stands for
    // did (and after a direct glyph there is none).
    if (move) move_to(m_cur_row, m_cur_col);
    m_replay = true;
    vterm_input_write(m_vt, seq.data(), seq.size());
    m_replay = false;
    if (move) {
        m_vt_row = m_cur_row;
        m_vt_col = m_cur_col;
        m_vt_wrap_maybe = m_wrap_maybe = false;
    }
    m_pen_stale = false;
}

std::size_t Screen::feed_direct(std::string_view bytes, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    while (i < n) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c != 0x7f) {
            // Glyphs stay clear of the last two columns, where libvterm's pending wrap lives.
            if (m_wrap_maybe) return i;
            const std::size_t j = direct_text(p, n, i);
            if (j == i) return i;
            i = j;
            continue;
        }
        if (c != 0x7f) m_join = 0; // a control or an escape sequence ends the cluster
        if (c == '\r') {
            direct_move(m_cur_row, 0, false);
        } else if (c == '\n') {
            if (!m_full_region) return i; // the scroll region is libvterm's to know
            direct_line_feed();
        } else if (c == 0x07) {
            ++m_bells;
        } else if (c == 0x1b) {
            const std::size_t j = direct_csi(bytes, i);
            if (j == i) return i;
            i = j;
            continue;
        } else {
            return i;
        }
        ++i;
    }
    return i;
}

std::size_t Screen::fallback_end(std::string_view bytes, std::size_t i) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const unsigned char c = p[i];
    char32_t cp = 0;
    std::size_t len = c >= 0x80 ? decode_utf8(p + i, n - i, cp) : is_ascii_text(c) ? 1 : 0;
    if (len > 0) {
        // A character goes with the marks that follow it: libvterm does not always combine
        // a mark that comes in a later write (not at a pending wrap).
        std::size_t j = i + len;
        while (j < n && p[j] >= 0x80 && (len = decode_utf8(p + j, n - j, cp)) > 0 &&
               cell_width(cp) == 0)
            j += len;
        return j;
    }
    if (c >= 0x80) {
        // libvterm decodes a broken sequence differently when what ends it comes in another
        // write: give it up to and with the next ASCII byte.
        std::size_t j = i + 1;
        while (j < n && p[j] >= 0x80)
            ++j;
        return std::min(n, j + 1);
    }
    if (c != 0x1b || i + 1 >= n) return i + 1;
    std::size_t j = i + 2;
    const unsigned char kind = p[i + 1];
    if (kind == '[') {
        // Up to the final byte; an ESC, CAN or SUB inside ends it for the next piece.
        for (; j < n; ++j) {
            if (p[j] == 0x1b || p[j] == 0x18 || p[j] == 0x1a) return j;
            if (p[j] >= 0x40 && p[j] <= 0x7e) return j + 1;
        }
        return n;
    }
    if (kind == ']' || kind == 'P') {
        for (; j < n; ++j) {
            if (p[j] == 0x07 || p[j] == 0x18 || p[j] == 0x1a) return j + 1;
            if (p[j] == 0x1b) return j + 1 < n && p[j + 1] == '\\' ? j + 2 : j;
        }
        return n;
    }
    j = i + 1;
    while (j < n && p[j] >= 0x20 && p[j] <= 0x2f)
        ++j;
    return std::min(n, j + 1);
}

std::size_t Screen::direct_csi(std::string_view bytes, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    if (i + 2 >= n || p[i + 1] != '[') return i;
    // Only plain decimal parameters, as many as libvterm keeps, of a size it reads alike.
    constexpr int kMaxArgs = 16;
    int args[kMaxArgs];
    int count = 0;
    int value = -1; // -1: the parameter is missing
    int digits = 0;
    std::size_t j = i + 2;
    for (;; ++j) {
        if (j >= n) return i;
        const unsigned char c = p[j];
        if (c >= '0' && c <= '9') {
            if (++digits > 5) return i;
            value = (value < 0 ? 0 : value * 10) + (c - '0');
        } else if (c == ';' || (c >= 0x40 && c <= 0x7e)) {
            if (count == kMaxArgs) return i;
            args[count++] = value;
            value = -1;
            digits = 0;
            if (c != ';') break;
        } else {
            return i;
        }
    }
    const unsigned char final = p[j];
    auto arg = [&](int k, int missing) { return k < count && args[k] >= 0 ? args[k] : missing; };
    auto count_arg = [&](int k) { return std::max(1, arg(k, 1)); };
    auto clamp_row = [&](int r) { return std::clamp(r, 0, m_rows - 1); };
    auto clamp_col = [&](int c) { return std::clamp(c, 0, m_cols - 1); };
    switch (final) {
    case 'm':
        if (!direct_sgr(args, count)) return i;
        break;
    case 'H':
    case 'f':
        direct_move(clamp_row(arg(0, 1) - 1), clamp_col(arg(1, 1) - 1), true);
        break;
    case 'A':
    case 'B':
        if (!m_full_region) return i; // may stop at a margin
        [[fallthrough]];
    case 'C':
    case 'D':
    case 'G':
    case 'd': {
        int row = m_cur_row, col = m_cur_col;
        if (final == 'A') row = clamp_row(row - count_arg(0));
        if (final == 'B') row = clamp_row(row + count_arg(0));
        if (final == 'C') col = clamp_col(col + count_arg(0));
        if (final == 'D') col = clamp_col(col - count_arg(0));
        if (final == 'G') col = clamp_col(arg(0, 1) - 1);
        if (final == 'd') row = clamp_row(arg(0, 1) - 1);
        if (!direct_move(row, col, false)) return i;
        break;
    }
    case 'K': {
        const int mode = arg(0, 0);
        if (count > 1 || mode > 2) return i;
        const int c0 = mode == 0 ? m_cur_col : 0;
        const int c1 = mode == 1 ? m_cur_col + 1 : m_cols;
        Callbacks::erase_rect(*this, m_cur_row, m_cur_row + 1, c0, c1);
        break;
    }
    case 'J': {
        const int mode = arg(0, 0);
        if (count > 1 || mode > 2) return i;
        if (mode == 0) {
            Callbacks::erase_rect(*this, m_cur_row, m_cur_row + 1, m_cur_col, m_cols);
            Callbacks::erase_rect(*this, m_cur_row + 1, m_rows, 0, m_cols);
        } else if (mode == 1) {
            Callbacks::erase_rect(*this, 0, m_cur_row, 0, m_cols);
            Callbacks::erase_rect(*this, m_cur_row, m_cur_row + 1, 0, m_cur_col + 1);
        } else {
            Callbacks::erase_rect(*this, 0, m_rows, 0, m_cols);
        }
        break;
    }
    default:
        return i;
    }
    return j + 1;
}

// The foreground as libvterm's SGR handling leaves it; false for anything it might read
// differently (colour sub-parameters missing or out of range), which goes through libvterm.
bool Screen::direct_sgr(const int* args, int count) {
    CellColor fg = m_pen_fg;
    for (int k = 0; k < count;) {
        const int v = args[k];
        if (v <= 0 || v == 39) {
            fg = CellColor{};
        } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
            fg = CellColor{CellColor::Kind::Indexed,
                           static_cast<std::uint8_t>(v >= 90 ? v - 90 + 8 : v - 30)};
        } else if (v == 38 || v == 48) {
            const int kind = k + 1 < count ? args[k + 1] : -1;
            const int need = kind == 5 ? 1 : kind == 2 ? 3 : -1;
            if (need < 0 || k + 2 + need > count) return false;
            for (int t = 0; t < need; ++t)
                if (args[k + 2 + t] < 0 || args[k + 2 + t] > 255) return false;
            if (v == 38) {
                CellColor c;
                if (kind == 5) {
                    c.kind = CellColor::Kind::Indexed;
                    c.index = static_cast<std::uint8_t>(args[k + 2]);
                } else {
                    c.kind = CellColor::Kind::Rgb;
                    c.r = static_cast<std::uint8_t>(args[k + 2]);
                    c.g = static_cast<std::uint8_t>(args[k + 3]);
                    c.b = static_cast<std::uint8_t>(args[k + 4]);
                }
                fg = c;
            }
            k += 2 + need;
            continue;
        }
        ++k; // attributes and background colours do not show in the grid
    }
    if (!(fg == m_pen_fg)) {
        m_pen_fg = fg;
        m_pen_stale = true;
    }
    return true;
}

std::size_t Screen::direct_text(const unsigned char* p, std::size_t n, std::size_t i) {
    Buffer& buf = buffer();
    ScreenRow& row = buf.at(m_cur_row);
    Cell* cells = row.cells.data();
    const int c0 = m_cur_col;
    const int limit = m_cols - 2; // glyphs end at or before this column
    int col = c0;
    const CellColor fg = m_pen_fg;
    // Each field stored on its own: copying a whole cell from the stack stalls on every glyph.
    // Characters after the first 0 are never read: one more store ends the cell's.
    auto put = [fg](Cell& cell, char32_t c, bool right_half) {
        cell.chars[0] = c;
        cell.chars[1] = 0;
        cell.fg = fg;
        cell.wide_continuation = right_half;
    };
    char32_t last = 0;
    int last_col = c0;
    std::uint32_t props = m_join; // of the last character, unless that was ASCII
    bool last_ascii = false;
    // Only the cells at the run's two ends can hold half of an older wide character: inside
    // it every cell is written afresh, left to right.
    const bool left_half_cut = cells[c0].wide_continuation && c0 > 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7f) {
            if (col >= limit) break;
            last_col = col;
            put(cells[col++], c, false);
            last = c;
            last_ascii = true;
            ++i;
            continue;
        }
        if (c < 0x80) break;
        char32_t cp = 0;
        const std::size_t len = decode_utf8(p + i, n - i, cp);
        if (len == 0) break;
        const std::uint32_t next =
            char_properties(cp, last_ascii ? char_properties(last, 0) : props);
        // What joins a cluster, or takes a cell with no column of its own, is placed by the
        // slower path.
        const int width = cluster_width(next);
        if (joins(next) || width == 0 || col + width > limit) break;
        last_col = col;
        put(cells[col++], cp, false);
        if (width == 2) put(cells[col++], 0, true);
        last = cp;
        props = next;
        last_ascii = false;
        i += len;
    }
    if (col == c0) return i;
    if (left_half_cut) cells[c0 - 1] = Cell{};
    if (cells[col].wide_continuation) cells[col] = Cell{};
    if (col > row.used) row.used = col;
    // A glyph at the start of the row below the last one got there by autowrap.
    if (m_glyph_pending && c0 == 0 && m_cur_row == m_glyph_row + 1)
        buf.at(m_glyph_row).wrapped = true;
    m_glyph_pending = true;
    m_glyph_row = m_expect_row = m_cur_row;
    m_expect_col = col;
    m_repeat_char = last;
    m_join = last_ascii ? char_properties(last, 0) : props;
    m_join_row = m_cur_row;
    m_join_col = last_col;
    m_cur_col = col;
    return i;
}

// A cursor move that changes the position ends any pending wrap, and so does CUP always. A
// move that may leave one in place is left to libvterm: false.
bool Screen::direct_move(int row, int col, bool clears_wrap) {
    if (row == m_cur_row && col == m_cur_col) {
        if (clears_wrap) {
            m_wrap_maybe = false;
            m_before_col = std::min(m_before_col, m_cols - 1);
        }
        return clears_wrap || !m_wrap_maybe;
    }
    VTermPos old{m_cur_row, m_cur_col};
    m_cur_row = row;
    m_cur_col = col;
    m_wrap_maybe = false;
    Callbacks::movecursor(VTermPos{row, col}, old, 1, this);
    return true;
}

void Screen::direct_line_feed() {
    if (m_cur_row == m_rows - 1) {
        Callbacks::scrollrect(VTermRect{0, m_rows, 0, m_cols}, 1, 0, this);
        // A line feed ends a pending wrap on the page, as a move does here (libvterm would
        // keep it: it is moved to the cursor before its next bytes).
        m_wrap_maybe = false;
        m_before_col = std::min(m_before_col, m_cols - 1);
    } else {
        direct_move(m_cur_row + 1, m_cur_col, false);
    }
}

} // namespace qv
