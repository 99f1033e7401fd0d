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
        const unsigned char c = p[i];
        if (m_parse == Parse::Normal && c >= 0x80) {
            char32_t cp = 0;
            const std::size_t len = c >= 0xC2 ? decode_utf8(p + i, bytes.size() - i, cp) : 0;
            if (len > 0 && cp >= 0xA0) {
                // Every character but ASCII (and C1 controls, libvterm's) is placed here by the
                // width rule; libvterm is given a placeholder to move its cursor by, or nothing for
                // what joins.
                write_vterm(bytes.substr(start, i - start));
                const std::uint32_t props = char_properties(cp, m_join);
                if (joins(props))
                    join_char(cp, props);
                else
                    place_char(cp, props);
                m_join = props;
                for (std::size_t k = 0; k < len; ++k)
                    mirror(p[i + k]); // a whole character: the parser stays in text
                start = i + len;
                i += len - 1;
                continue;
            }
            m_join = 0; // a C1 control or a broken sequence
        } else if (m_parse == Parse::Normal && c >= 0x20 && c < 0x7f) {
            m_join = char_properties(c, m_join); // never joins: a cell of its own
        } else if (c < 0x20) {
            m_join = 0; // a control or an escape sequence ends the cluster
            const bool feed = (c == '\n' || c == '\v' || c == '\f') && m_parse == Parse::Normal;
            if (feed) {
                write_vterm(bytes.substr(start, i - start)); // what comes before may move
                start = i;
            }
            if (feed && m_before_col >= m_cols && !m_newline) {
                // A line feed ends a pending wrap on the page (libvterm keeps it): the
                // cursor stays in the last column.
                write_vterm(bytes.substr(start, i + 1 - start));
                start = i + 1;
                mirror(c);
                write_vterm("\x1b[" + std::to_string(m_cols) + "G");
                m_before_col = m_cols - 1;
                continue;
            }
        }
        const int alt = mirror(c);
        if (alt == 0) continue;
        // libvterm 0.1.4 knows only 1047 and 1049: the legacy mode 47 switches like 1047.
        write_vterm(bytes.substr(start, i + 1 - start));
        start = i + 1;
        write_vterm(alt == kAlt47On ? "\x1b[?1047h" : "\x1b[?1047l");
    }
    write_vterm(bytes.substr(start));
}

// A character that starts a cell: libvterm moves its cursor (wrapping, inserting, scrolling as
// the modes say) for a placeholder of the same width, and the grid takes the character.
void Screen::place_char(char32_t cp, std::uint32_t props) {
    const bool wide = cluster_width(props) == 2;
    // A mark of no cluster at a pending wrap lands past the last column on the page: lost,
    // and the cursor one further, so that the next one wraps.
    if (cluster_width(props) == 0 && m_before_col == m_cols) {
        m_before_col = m_cols + 1;
        return;
    }
    const char32_t chars[2] = {cp, 0};
    m_given = chars;
    // libvterm 0.1.4 inserts one cell for a wide character in insert mode, the page two; at a
    // pending wrap the insert happens on the next row, where libvterm takes the character.
    const bool wrap_first = wide && m_insert && m_before_col >= m_cols - 1 && m_autowrap;
    if (wide && m_insert && !wrap_first) write_vterm("\x1b[@");
    if (wrap_first) {
        // The wrap (and one cell's insert) by a narrow placeholder the grid ignores, then
        // back onto it, where the wide one inserts the other. In the last column a first one
        // shifts out the last cell, which the page clears.
        m_replay = true;
        if (m_before_col == m_cols - 1) write_vterm(kNarrowPlaceholder);
        write_vterm(kNarrowPlaceholder);
        m_replay = false;
        write_vterm("\x1b[D");
    }
    if (cluster_width(props) == 0 && m_insert) {
        // A cell of no columns inserts nothing on the page: it takes the cell at the cursor.
        m_given = chars;
        write_vterm("\x1b[4l" + std::string(kNarrowPlaceholder) + "\x1b[4h");
        m_given = nullptr;
        return;
    }
    write_vterm(wide ? kWidePlaceholder : kNarrowPlaceholder);
    m_given = nullptr;
    if (wrap_first && m_join_row > 0) buffer().at(m_join_row - 1).wrapped = true;
    if (wide) wrap_at_last_column();
}

// A wide character in the last two columns leaves libvterm's cursor on its left half, the
// page's on the last column, where moves relative to it start: libvterm's goes there too,
// with the wrap still pending (a placeholder it prints there that the grid ignores).
void Screen::wrap_at_last_column() {
    if (m_before_col < m_cols || !m_autowrap || m_cols < 2) return;
    std::string seq = "\x1b[" + std::to_string(m_cols) + "G";
    if (m_insert) seq += "\x1b[4l";
    seq += kNarrowPlaceholder;
    if (m_insert) seq += "\x1b[4h";
    const int row = m_before_row;
    m_replay = true;
    write_vterm(seq);
    m_replay = false;
    m_before_row = row;
    m_before_col = m_cols;
    m_expect_col = m_cols - 1;
}

// A character joined to the cluster before it. One that makes the cluster wider (U+FE0F after
// a text symbol, the second half of a flag) has it written again two columns wide where it
// stands: at the last column it goes to the next row whole, as on the page.
void Screen::join_char(char32_t cp, std::uint32_t props) {
    if (m_join_row < 0 || m_join_row >= m_rows || m_join_col < 0 || m_join_col >= m_cols) return;
    const bool widens = cluster_width(props) > cluster_width(m_join);
    ScreenRow& row = buffer().at(m_join_row);
    Cell& cell = row.cells[static_cast<std::size_t>(m_join_col)];
    int k = 0;
    while (k < kMaxCellChars && cell.chars[k])
        ++k;
    if (k < kMaxCellChars) cell.chars[k] = cp;
    if (k + 1 < kMaxCellChars) cell.chars[k + 1] = 0; // what follows the first 0 is not kept 0
    if (m_join_col + 1 > row.used) row.used = m_join_col + 1;
    if (!widens) return;
    char32_t chars[kMaxCellChars + 1] = {};
    for (int i = 0; i < kMaxCellChars && cell.chars[i]; ++i)
        chars[i] = cell.chars[i];
    std::string seq = "\x1b[" + std::to_string(m_join_col + 1) + "G";
    if (m_insert) seq += "\x1b[4l"; // the page widens in place, inserting nothing
    seq += kWidePlaceholder;
    if (m_insert) seq += "\x1b[4h";
    // libvterm may see no move (its cursor already on that column, a wrap pending).
    m_before_row = m_join_row;
    m_before_col = m_join_col;
    m_given = chars;
    write_vterm(seq);
    m_given = nullptr;
    wrap_at_last_column();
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
        feed_fallback(bytes.substr(i, j - i));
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

void Screen::feed_fallback(std::string_view unit) {
    if (const std::size_t rep = feed_repeat(unit)) {
        unit.remove_prefix(rep);
        if (unit.empty()) return;
    }
    feed_vterm(unit);
    read_cursor();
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
