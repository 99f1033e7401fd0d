// The mirror of libvterm's parser state and of the modes that decide where text lands.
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

void Screen::reset_modes() {
    m_insert = false;
    m_autowrap = true;
    m_origin = false;
    m_newline = false;
    m_lr_margins = false;
    m_full_region = true;
    m_g0_ascii = true;
    m_gl = 0;
    m_single_shift = false;
}

bool Screen::shortcut_allowed() const {
    return m_parse == Parse::Normal && m_text_clean && !m_insert && !m_origin && m_g0_ascii &&
           m_gl == 0 && !m_single_shift && !m_odd_lines;
}

// Follows libvterm's parser byte by byte (same states, same rules for C0 controls, CAN/SUB,
// ESC, strings and CSI), tracking only what decides where a printable byte goes.
int Screen::mirror(unsigned char c) {
    if (c == 0x00 || c == 0x7f) return 0;
    if (c == 0x18 || c == 0x1a) {
        m_parse = Parse::Normal;
        return 0;
    }
    if (c == 0x1b) {
        m_seq.clear();
        m_parse = m_parse == Parse::String ? Parse::StringEsc : Parse::Esc;
        return 0;
    }
    if (c == 0x07 && m_parse == Parse::String) {
        m_parse = Parse::Normal;
        return 0;
    }
    if (c < 0x20) {
        if (c == 0x0e) m_gl = 1; // SO
        if (c == 0x0f) m_gl = 0; // SI
        return 0;
    }
    switch (m_parse) {
    case Parse::StringEsc:
        if (c == 0x5c) {
            m_parse = Parse::Normal;
            return 0;
        }
        m_parse = Parse::Esc;
        [[fallthrough]];
    case Parse::Esc:
        if (c == 0x50 || c == 0x5d) {
            m_parse = Parse::String;
        } else if (c == 0x5b) {
            m_seq.clear();
            m_parse = Parse::CsiLeader;
        } else if (c >= 0x20 && c <= 0x2f) {
            m_seq.push_back(static_cast<char>(c));
        } else if (m_seq.empty() && c >= 0x40 && c < 0x60) {
            if (c == 'N' || c == 'O') m_single_shift = true; // SS2, SS3
            m_parse = Parse::Normal;
        } else if (c >= 0x30 && c < 0x7f) {
            if (m_seq.empty()) {
                if (c == 'c') reset_modes();                       // RIS
                if (c == 'n' || c == 'o') m_gl = c == 'n' ? 2 : 3; // LS2, LS3
            } else if (m_seq == "(") {
                m_g0_ascii = c == 'B';
            } else if (m_seq == "#") {
                m_odd_lines = true;
            }
            m_parse = Parse::Normal;
        }
        return 0;
    case Parse::CsiLeader:
        if (c >= 0x3c && c <= 0x3f) {
            m_seq.push_back(static_cast<char>(c));
            return 0;
        }
        m_parse = Parse::CsiArgs;
        [[fallthrough]];
    case Parse::CsiArgs:
        if ((c >= '0' && c <= '9') || c == ':' || c == ';') {
            m_seq.push_back(static_cast<char>(c));
            return 0;
        }
        m_parse = Parse::CsiIntermed;
        [[fallthrough]];
    case Parse::CsiIntermed:
        if (c >= 0x20 && c <= 0x2f) {
            m_seq.push_back(static_cast<char>(c));
            return 0;
        }
        m_parse = Parse::Normal;
        if (c >= 0x40 && c <= 0x7e) return mirror_csi_end(c);
        return 0;
    case Parse::String:
        return 0;
    case Parse::Normal:
        // Clean again only once a sequence is complete; anything odd stays unclean until an
        // ASCII byte has gone through libvterm's decoder.
        if (c < 0x80) {
            m_utf8_left = 0;
            m_text_clean = true;
        } else if (c >= 0xC2 && c <= 0xF4) {
            m_utf8_left = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            m_text_clean = false;
        } else if (c <= 0xBF && m_utf8_left > 0) {
            m_text_clean = --m_utf8_left == 0;
        } else {
            m_utf8_left = 0;
            m_text_clean = false;
        }
        m_single_shift = false;
        return 0;
    }
    return 0;
}

int Screen::mirror_csi_end(unsigned char final) {
    const bool dec = !m_seq.empty() && m_seq[0] == '?';
    const bool plain = m_seq.empty() || (m_seq[0] >= '0' && m_seq[0] <= ';');
    // A cursor move ends a pending wrap, also one to where the cursor is (no callback then).
    if (plain && std::strchr("ABCDEFGHIZ`adef", final))
        m_before_col = std::min(m_before_col, m_cols - 1);
    int alt = 0;
    if ((final == 'h' || final == 'l') && (plain || dec)) {
        std::size_t i = dec ? 1 : 0;
        while (i <= m_seq.size()) {
            std::size_t end = m_seq.find_first_of(";:", i);
            if (end == std::string::npos) end = m_seq.size();
            std::string_view arg = std::string_view(m_seq).substr(i, end - i);
            if (!dec && arg == "4") m_insert = final == 'h';
            if (!dec && arg == "20") m_newline = final == 'h';
            if (dec && arg == "69") m_lr_margins = final == 'h';
            if (dec && arg == "6") m_origin = final == 'h';
            if (dec && arg == "7") m_autowrap = final == 'h';
            if (dec && arg == "47") alt = final == 'h' ? kAlt47On : kAlt47Off;
            i = end + 1;
        }
    }
    // Any scroll-region change but a plain reset leaves the region to libvterm.
    if (final == 'r') m_full_region = m_seq.empty();
    // libvterm 0.1.4 leaves every mode as it is on a soft reset (CSI ! p): so does the mirror;
    // the scroll region is left to libvterm.
    if (final == 'p' && m_seq == "!") m_full_region = false;
    return alt;
}

} // namespace qv
