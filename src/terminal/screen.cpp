// The screen model: bytes decoded as the page decodes them, parsed, and dispatched to the grid.
#include <terminal/screen.hpp>

#include <core/utf8.hpp>
#include <terminal/pty_state.hpp>

#include <algorithm>

namespace qv {

namespace {

// Names a sequence by its final byte alone; the cast through unsigned char keeps a byte above 0x7F
// from sign-extending into the upper bits.
constexpr std::uint32_t id(char final) {
    return static_cast<unsigned char>(final);
}
// Packs a leader or intermediate byte above the final. For example, id('?', 'h') is 0x3F68, so CSI
// ? h and CSI h reach different cases. Only one such byte fits.
constexpr std::uint32_t id(char first, char final) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(first)) << 8 |
           static_cast<unsigned char>(final);
}

// A count parameter: missing or 0 is 1.
int count(const CsiParams& p, int i) {
    // std::max makes 0 into 1, so CSI A and CSI 0 A both move one row.
    return std::max(p[i], 1);
}

// One colour of SGR 38/48/58 in any of its forms (semicolons, colons, the colour space's
// empty slot), read as the page reads it; returns how many parameters it took.
int extract_color(const CsiParams& p, int pos, CellColor& fg) {
    // Slot 0 is the parameter, 1 the mode, 2 the colour space, and 3 to 5 the colour itself. In
    // the semicolon form, space becomes 1 after the mode, so values skip slot 2, which that form
    // leaves out. advance counts whole parameters taken after pos.
    int accu[8] = {0, 0, -1, 0, 0, 0, 0, 0};
    int space = 0;
    int advance = 0;
    do {
        accu[advance + space] = p[pos + advance];
        // Colons carry the whole colour inside one parameter, so the subparameters are copied, the
        // loop ends and advance stays 0. For example, 38:2::10:20:30 fills slots 1 to 5, and in
        // 38:5:N setting space puts N in slot 3.
        if (p.has_subs(pos + advance)) {
            const int subs = p.sub_count(pos + advance);
            int i = 0;
            do {
                if (accu[1] == 5) space = 1;
                accu[advance + i + 1 + space] = p.sub(pos + advance, i);
            } while (++i < subs && i + advance + 1 + space < 6);
            break;
        }
        // The loop stops once the form is complete. Trace of 38;2;10;20;30: 38 goes to slot 0 and
        // 2 to slot 1, space becomes 1, then 10, 20 and 30 go to slots 3, 4 and 5, and advance 4
        // is returned. For 38;5;N it stops after N, with advance 2.
        if ((accu[1] == 5 && advance + space >= 2) || (accu[1] == 2 && advance + space >= 5)) break;
        if (accu[1]) space = 1;
    } while (++advance + pos < p.size() && advance + space < 6);
    for (int i = 2; i < 6; ++i)
        if (accu[i] == -1) accu[i] = 0;
    // Only 38 changes the foreground. The parameters of 48 and 58 are still counted, so the caller
    // steps over them.
    if (accu[0] == 38) {
        if (accu[1] == 2) {
            // Each component is masked to its low byte, so 256 becomes 0.
            fg = CellColor{CellColor::Kind::Rgb, 0, static_cast<std::uint8_t>(accu[3] & 0xFF),
                           static_cast<std::uint8_t>(accu[4] & 0xFF),
                           static_cast<std::uint8_t>(accu[5] & 0xFF)};
        } else if (accu[1] == 5) {
            fg = CellColor{CellColor::Kind::Indexed, static_cast<std::uint8_t>(accu[3] & 0xFF)};
        }
    }
    // The caller adds this to its index, and its own increment then steps past the last parameter
    // taken.
    return advance;
}

} // namespace

Screen::Screen(int rows, int cols)
    : m_grid(std::clamp(rows, 1, kMaxScreenRows), std::clamp(cols, 1, kMaxScreenCols)) {}

void Screen::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    ++m_changes;
    // A character split between two reads is held back and decoded with the next, as the
    // reader's decoder hands it to the page whole.
    std::string joined;
    // After the swap, bytes points into joined, which lives until the function returns, not into
    // m_utf8_held. So the assign below can refill the held bytes without invalidating the view.
    if (!m_utf8_held.empty()) {
        joined.swap(m_utf8_held);
        joined.append(bytes.data(), bytes.size());
        bytes = joined;
    }
    // For example, a read ending in the first byte of a two-byte character passes everything but
    // that byte to the parser. If the whole input is such a tail, the parser gets an empty view.
    const std::size_t tail = incomplete_utf8_tail(bytes);
    m_utf8_held.assign(bytes.substr(bytes.size() - tail));
    bytes.remove_suffix(tail);

    m_parser.feed(bytes, *this);
    m_grid.sync_wrapped();
}

void Screen::resize(int rows, int cols) {
    // Clamping comes before the comparison, so asking a 1000-row grid for 2000 rows is a no-op and
    // counts as no change.
    rows = std::clamp(rows, 1, kMaxScreenRows);
    cols = std::clamp(cols, 1, kMaxScreenCols);
    if (rows == m_grid.rows() && cols == m_grid.cols()) return;
    ++m_changes;
    m_grid.resize(rows, cols);
    m_grid.sync_wrapped();
}

void Screen::print_ascii(const char* text, std::size_t n) {
    m_grid.put_ascii_text(text, n, m_parser.preceding_join);
}

void Screen::print(const char32_t* text, std::size_t n) {
    m_grid.put_text(text, n, m_parser.preceding_join);
}

// LF, VT and FF all feed a line, and SO and SI shift G1 and G0 into GL. 0x84, 0x85 and 0x88 are
// the C1 forms of IND, NEL and HTS. Any other control is ignored.
void Screen::execute(char32_t control) {
    switch (control) {
    case 0x07:
        ++m_bells;
        break;
    case 0x08:
        m_grid.backspace();
        break;
    case 0x09:
        m_grid.tab();
        break;
    case 0x0a:
    case 0x0b:
    case 0x0c:
        m_grid.line_feed();
        break;
    case 0x0d:
        m_grid.carriage_return();
        break;
    case 0x0e:
        m_grid.set_g_level(1);
        break;
    case 0x0f:
        m_grid.set_g_level(0);
        break;
    case 0x84:
        m_grid.index();
        break;
    case 0x85:
        m_grid.next_line();
        break;
    case 0x88:
        m_grid.tab_set();
        break;
    default:
        break;
    }
}

void Screen::csi_dispatch(std::uint32_t ident, const CsiParams& p) {
    ScreenGrid& g = m_grid;
    // The cursor is read before the switch, for the cases that keep one coordinate (G and d).
    const int x = g.buffer().x;
    const int y = g.buffer().y;
    switch (ident) {
    case id('@'):
        g.insert_chars(count(p, 0));
        break;
    case id(' ', '@'):
        g.shift_columns(count(p, 0), false, false);
        break;
    case id('A'):
        g.cursor_up(count(p, 0));
        break;
    case id(' ', 'A'):
        g.shift_columns(count(p, 0), false, true);
        break;
    case id('B'):
        g.cursor_down(count(p, 0));
        break;
    case id('C'):
    case id('a'):
        g.move_cursor(count(p, 0), 0);
        break;
    case id('D'):
        g.move_cursor(-count(p, 0), 0);
        break;
    case id('E'):
        g.cursor_down(count(p, 0));
        g.carriage_return();
        break;
    case id('F'):
        g.cursor_up(count(p, 0));
        g.carriage_return();
        break;
    case id('G'):
    case id('`'):
        // Parameters are 1-based and the grid is 0-based, so CSI 5 G puts the cursor in column 4
        // of the current row.
        g.set_cursor(count(p, 0) - 1, y);
        break;
    case id('H'):
    case id('f'):
        // The row comes first. With one parameter the column is 0: CSI 5;10H goes to row 4, column
        // 9, and CSI 5H goes to row 4, column 0.
        g.set_cursor(p.size() >= 2 ? count(p, 1) - 1 : 0, count(p, 0) - 1);
        break;
    case id('I'):
        g.tab_forward(count(p, 0));
        break;
    case id('J'):
    case id('?', 'J'):
        // The raw parameter is passed, so a missing one is 0. The ? forms erase like the plain
        // ones.
        g.erase_in_display(p[0]);
        break;
    case id('K'):
    case id('?', 'K'):
        g.erase_in_line(p[0]);
        break;
    case id('L'):
        g.insert_lines(count(p, 0));
        break;
    case id('M'):
        g.delete_lines(count(p, 0));
        break;
    case id('P'):
        g.delete_chars(count(p, 0));
        break;
    case id('S'):
        g.scroll_up(count(p, 0));
        break;
    case id('T'):
        g.scroll_down(count(p, 0));
        break;
    case id('X'):
        g.erase_chars(count(p, 0));
        break;
    case id('Z'):
        g.tab_backward(count(p, 0));
        break;
    case id('b'):
        g.repeat_cluster(count(p, 0), m_parser.preceding_join);
        break;
    case id('d'):
        g.set_cursor(x, count(p, 0) - 1);
        break;
    case id('e'):
        g.move_cursor(0, count(p, 0));
        break;
    case id('g'):
        g.tab_clear(p[0]);
        break;
    case id('h'):
    case id('l'):
        set_modes(p, ident == id('h'));
        break;
    case id('?', 'h'):
    case id('?', 'l'):
        set_private_modes(p, ident == id('?', 'h'));
        break;
    case id('m'):
        set_attributes(p);
        break;
    case id('!', 'p'):
        g.soft_reset();
        break;
    case id('r'): {
        const int top = count(p, 0);
        int bottom = p[1];
        // A missing, zero or too large bottom becomes the last row, and both bounds stay 1-based.
        // For example, CSI 5r on 24 rows gives region 5 to 24.
        if (p.size() < 2 || bottom > g.rows() || bottom == 0) bottom = g.rows();
        g.set_region(top, bottom);
        break;
    }
    case id('s'):
        g.save_cursor();
        break;
    case id('u'):
        g.restore_cursor();
        break;
    case id('\'', '}'):
        g.shift_columns(count(p, 0), true, true);
        break;
    case id('\'', '~'):
        g.shift_columns(count(p, 0), true, false);
        break;
    default:
        break; // reports and what changes nothing on the screen
    }
}

void Screen::set_modes(const CsiParams& p, bool on) {
    // Parameters are applied in order, and only 4 (IRM) and 20 (LNM) are acted on.
    for (int i = 0; i < p.size(); ++i) {
        if (p[i] == 4) m_grid.insert = on;
        if (p[i] == 20) m_grid.convert_eol = on;
    }
}

void Screen::set_private_modes(const CsiParams& p, bool on) {
    ScreenGrid& g = m_grid;
    for (int i = 0; i < p.size(); ++i) {
        switch (p[i]) {
        // Only setting mode 2 clears all four G sets to nullptr, as ESC ( B would; resetting it
        // does nothing.
        case 2:
            if (on)
                for (int k = 0; k < 4; ++k)
                    g.set_g_charset(k, nullptr);
            break;
        case 6:
            g.set_origin(on);
            break;
        case 7:
            g.autowrap = on;
            break;
        case 45:
            g.reverse_wrap = on;
            break;
        case 1048:
            if (on)
                g.save_cursor();
            else
                g.restore_cursor();
            break;
        case 1049:
            // 1049 saves the cursor before switching to the alternate screen and restores it only
            // after switching back. 47 and 1047 just switch.
            if (on) g.save_cursor();
            [[fallthrough]];
        case 47:
        case 1047:
            g.use_alt_screen(on);
            if (!on && p[i] == 1049) g.restore_cursor();
            break;
        default:
            break;
        }
    }
}

void Screen::set_attributes(const CsiParams& p) {
    // Starts from the current foreground, so parameters other than colours leave it unchanged. The
    // result is set once, after all parameters.
    CellColor fg = m_grid.fg();
    for (int i = 0; i < p.size(); ++i) {
        const int v = p[i];
        // 30 to 37 give indices 0 to 7, and 90 to 97 give 8 to 15; for example, 91 gives 9.
        if (v >= 30 && v <= 37)
            fg = CellColor{CellColor::Kind::Indexed, static_cast<std::uint8_t>(v - 30)};
        else if (v >= 90 && v <= 97)
            fg = CellColor{CellColor::Kind::Indexed, static_cast<std::uint8_t>(v - 90 + 8)};
        else if (v == 0 || v == 39)
            fg = CellColor{};
        else if (v == 38 && i + 2 < p.size() && p[i + 1] == 5 && !p.has_subs(i) &&
                 !p.has_subs(i + 1)) {
            // 38;5;N, the common form, as extract_color reads it.
            fg = CellColor{CellColor::Kind::Indexed, static_cast<std::uint8_t>(p[i + 2] & 0xFF)};
            // Skips 5 and N, and the loop's increment moves past N. For example, 38;5;196;1 sets
            // index 196, then reads 1, which changes nothing.
            i += 2;
        } else if (v == 38 || v == 48 || v == 58)
            i += extract_color(p, i, fg);
    }
    m_grid.set_fg(fg);
}

void Screen::esc_dispatch(std::uint32_t ident) {
    ScreenGrid& g = m_grid;
    switch (ident) {
    case id('7'):
        g.save_cursor();
        return;
    case id('8'):
        g.restore_cursor();
        return;
    case id('D'):
        g.index();
        return;
    case id('E'):
        g.next_line();
        return;
    case id('H'):
        g.tab_set();
        return;
    case id('M'):
        g.reverse_index();
        return;
    case id('c'):
        g.full_reset();
        m_parser.reset();
        return;
    case id('n'):
    case id('}'):
        // ESC } and ESC | select the same levels as ESC n and ESC o, and ESC ~ selects level 1, as
        // SO does.
        g.set_g_level(2);
        return;
    case id('o'):
    case id('|'):
        g.set_g_level(3);
        return;
    case id('~'):
        g.set_g_level(1);
        return;
    case id('%', '@'):
    case id('%', 'G'):
        g.set_g_level(0);
        g.set_g_charset(0, nullptr);
        return;
    case id('#', '8'):
        g.alignment_pattern();
        return;
    default:
        break;
    }
    // Designations: ESC ( ) * + - . / and a known set's final byte.
    const std::uint32_t collect = ident >> 8;
    bool known = false;
    const Charset* charset = charset_for(ident & 0xFF, known);
    // An unknown final leaves every set as it was. For example, ESC ) 0 puts the DEC graphics
    // table in G1.
    if (!known) return;
    switch (collect) {
    case '(':
        g.set_g_charset(0, charset);
        break;
    case ')':
    case '-':
        g.set_g_charset(1, charset);
        break;
    case '*':
    case '.':
        g.set_g_charset(2, charset);
        break;
    case '+':
        g.set_g_charset(3, charset);
        break;
    default:
        break; // '/' designates nothing on the page
    }
}

} // namespace qv
