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

Screen::Screen(int rows, int cols) : m_rows(clamp_rows(rows)), m_cols(clamp_cols(cols)) {
    resize_buffer(m_main, m_rows, m_cols, 0);
    resize_buffer(m_alt, m_rows, m_cols, 0);
    m_pool = std::make_unique<VtermPool>();
    // libvterm keeps the pointer to these functions, not a copy.
    static VTermAllocatorFunctions alloc{VtermPool::alloc, VtermPool::release};
    m_vt = vterm_new_with_allocator(m_rows, m_cols, &alloc, m_pool.get());
    vterm_set_utf8(m_vt, 1);
    vterm_output_set_callback(m_vt, discard_output, nullptr);
    VTermState* state = vterm_obtain_state(m_vt);
    vterm_state_set_callbacks(state, &kScreenCallbacks, this);
    vterm_state_reset(state, 1);
}

Screen::~Screen() {
    if (m_vt) vterm_free(m_vt);
}

void Screen::write_vterm(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t n = std::min(bytes.size(), kFeedPiece);
        if (n < bytes.size()) {
            std::size_t cut = n;
            // Before an ASCII byte that follows an ASCII byte: a broken UTF-8 sequence split
            // off from the byte that ends it would decode differently.
            while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) >= 0x80 ||
                               static_cast<unsigned char>(bytes[cut - 1]) >= 0x80))
                --cut;
            if (cut == 0) { // no ASCII byte: cut before a lead byte instead
                cut = n;
                while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
                    --cut;
            }
            n = cut > 0 ? cut : n;
        }
        vterm_input_write(m_vt, bytes.data(), n);
        bytes.remove_prefix(n);
    }
}

void Screen::feed_vterm(std::string_view bytes) {
    bytes = m_csi_guard.filter(bytes, m_guarded);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (p[i] >= 0xC2 && m_parse == Parse::Normal) {
            // Text: a character libvterm counts apart from the page goes in as its stand-in.
            char32_t cp = 0;
            const std::size_t len = decode_utf8(p + i, bytes.size() - i, cp);
            const char32_t given = len > 0 ? StandIns::get().to_vterm(cp) : cp;
            if (given != cp) {
                write_vterm(bytes.substr(start, i - start));
                if (given) {
                    std::string stand_in;
                    append_utf8(stand_in, given);
                    write_vterm(stand_in);
                } else {
                    join_mark(cp);
                }
                for (std::size_t k = 0; k < len; ++k)
                    mirror(p[i + k]); // a whole character: the parser stays in text
                start = i + len;
                i += len - 1;
                continue;
            }
        }
        const int alt = mirror(static_cast<unsigned char>(bytes[i]));
        if (alt == 0) continue;
        // libvterm 0.1.4 knows only 1047 and 1049: the legacy mode 47 switches like 1047.
        write_vterm(bytes.substr(start, i + 1 - start));
        start = i + 1;
        write_vterm(alt == kAlt47On ? "\x1b[?1047h" : "\x1b[?1047l");
    }
    write_vterm(bytes.substr(start));
}

// A mark the page joins to the cell before the cursor (the glyph under it while a wrap is
// pending; the left half of a wide character), where libvterm would give it a cell of its own.
void Screen::join_mark(char32_t mark) {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
    int col = pos.col - 1;
    // libvterm's cursor stays on the glyph it just printed when a wrap is pending.
    if (m_glyph_pending && m_vt_glyph_last && pos.row == m_vt_glyph_row &&
        pos.col == m_vt_glyph_col)
        col = pos.col;
    if (pos.row < 0 || pos.row >= m_rows || col < 0 || col >= m_cols) return;
    ScreenRow& row = buffer().at(pos.row);
    if (row.cells[static_cast<std::size_t>(col)].wide_continuation && col > 0) --col;
    Cell& cell = row.cells[static_cast<std::size_t>(col)];
    int k = 0;
    while (k < kMaxCellChars && cell.chars[k])
        ++k;
    if (k == kMaxCellChars) return;
    cell.chars[k] = mark;
    if (col + 1 > row.used) row.used = col + 1;
}

void Screen::feed(std::string_view bytes) {
    if (!bytes.empty()) ++m_changes;
    std::string_view kept = m_strings.filter(bytes, m_drop_kept);
    // A character split between two reads is held back and fed with the next, so the direct
    // path sees it whole (and libvterm sees a broken one together with what ends it).
    std::string joined;
    if (!m_utf8_held.empty()) {
        joined.swap(m_utf8_held);
        joined.append(kept.data(), kept.size());
        kept = joined;
    }
    const std::size_t tail = incomplete_utf8_tail(kept);
    m_utf8_held.assign(kept.substr(kept.size() - tail));
    feed_filtered(kept.substr(0, kept.size() - tail));
}

void Screen::feed_filtered(std::string_view bytes) {
    m_run_utf8 = false;
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const bool direct = shortcut_allowed() && !m_newline && !m_lr_margins && m_cursor_on_screen;
        if (direct) {
            i = feed_direct(bytes, i);
            if (i >= n) break;
        }
        // libvterm takes what the direct path cannot: one sequence or character, or, while the
        // modes rule the direct path out, everything up to the next escape.
        std::size_t j;
        if (direct) {
            j = fallback_end(bytes, i);
        } else {
            const void* esc = std::memchr(bytes.data() + i + 1, 0x1b, n - i - 1);
            j = esc ? static_cast<std::size_t>(static_cast<const char*>(esc) - bytes.data()) : n;
        }
        sync_vterm();
        feed_fallback(bytes.substr(i, j - i), direct);
        i = j;
    }
    sync_vterm();
}

// libvterm 0.1.4 repeats only a character it printed itself, and loops forever when it printed
// none; most text goes straight to the grid. So REP becomes the text it stands for here.
std::size_t Screen::feed_repeat(std::string_view unit) {
    if (unit.size() < 3 || unit[0] != '\x1b' || unit[1] != '[') return 0;
    std::size_t i = 2;
    long count = 0;
    while (i < unit.size() && unit[i] >= '0' && unit[i] <= '9') {
        count = std::min<long>(count * 10 + (unit[i] - '0'), 1L << 20);
        ++i;
    }
    if (i >= unit.size() || unit[i] != 'b') return 0;
    const long cells = static_cast<long>(m_rows) * m_cols;
    if (m_repeat_char) {
        std::string glyph;
        append_utf8(glyph, m_repeat_char);
        std::string text;
        for (long n = std::min(std::max(count, 1L), cells); n > 0; --n)
            text += glyph;
        feed_filtered(text);
    }
    return i + 1;
}

void Screen::feed_fallback(std::string_view unit, bool direct) {
    if (const std::size_t rep = feed_repeat(unit)) {
        unit.remove_prefix(rep);
        if (unit.empty()) return;
    }
    // libvterm decodes a text run that started with a non-ASCII byte in one piece, and then
    // combines marks with an ASCII base in that piece; a piece that starts with the base
    // decodes it on its own, and at the edge of the screen a mark in a later piece is no
    // longer combined. Where the run began earlier, write that combination as libvterm would.
    if (direct && m_run_utf8 && unit.size() > 1 &&
        is_ascii_text(static_cast<unsigned char>(unit[0]))) {
        feed_vterm(unit.substr(0, 1));
        read_cursor();
        if (m_cur_row != m_vt_glyph_row || m_cur_col != m_vt_glyph_col + 1) {
            uint32_t chars[kMaxCellChars + 1] = {static_cast<unsigned char>(unit[0])};
            int k = 1;
            const auto* p = reinterpret_cast<const unsigned char*>(unit.data());
            char32_t cp = 0;
            for (std::size_t at = 1; at < unit.size() && k < kMaxCellChars;) {
                const std::size_t len = decode_utf8(p + at, unit.size() - at, cp);
                chars[k++] = static_cast<uint32_t>(cp);
                at += len;
            }
            VTermGlyphInfo info{};
            info.chars = chars;
            info.width = 1;
            Callbacks::putglyph(&info, VTermPos{m_vt_glyph_row, m_vt_glyph_col}, this);
            return;
        }
        unit.remove_prefix(1);
    }
    feed_vterm(unit);
    read_cursor();
    for (char c : unit) {
        if (static_cast<unsigned char>(c) >= 0x80)
            m_run_utf8 = true;
        else if (static_cast<unsigned char>(c) < 0x20)
            m_run_utf8 = false;
    }
}

void Screen::read_cursor() {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
    m_cur_row = m_vt_row = pos.row;
    m_cur_col = m_vt_col = pos.col;
    m_wrap_maybe = m_vt_wrap_maybe = pos.col >= m_cols - 2;
    // libvterm 0.1.4 can leave its cursor off the screen (left and right margins): the
    // direct path waits until it is back.
    m_cursor_on_screen = pos.row >= 0 && pos.row < m_rows && pos.col >= 0 && pos.col < m_cols;
}

} // namespace qv
