#pragma once

#include <terminal/csi_guard.hpp>
#include <terminal/string_filter.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;

namespace qv {

class VtermPool;

// Largest screen model kept per terminal; the pty itself gets any size asked.
inline constexpr int kMaxScreenRows = 1000;
inline constexpr int kMaxScreenCols = 1000;

// Foreground colour of a cell as the program set it.
struct CellColor {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t index = 0;
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const CellColor&) const = default;
};

// Enough for a family of four joined by ZWJ, or the flag of a region by its tags.
inline constexpr int kMaxCellChars = 8;

struct Cell {
    // A character and what joins it; 0 ends them (what follows that 0 is not read).
    char32_t chars[kMaxCellChars] = {};
    CellColor fg;
    bool wide_continuation = false; // the right half of a wide character
    bool empty() const { return chars[0] == 0; }
};

struct ScreenRow {
    std::vector<Cell> cells;
    int used = 0;         // every cell from here on is blank
    bool wrapped = false; // autowrap carried this row's text on into the next row
};

// The terminal screen model: libvterm's parser and state machine driving a cell grid of our
// own, with the common text and controls applied to the grid directly (see the direct path).
// Scrolling rotates rows instead of moving every cell, and autowrap is tracked per row, which
// libvterm 0.1.4 does not record. Replies to terminal queries are discarded (the front end's
// terminal answers them). Not thread-safe; the table's lock guards it.
class Screen {
public:
    // Sizes are clamped to 1..kMaxScreenRows x 1..kMaxScreenCols.
    Screen(int rows, int cols);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void feed(std::string_view bytes);
    void resize(int rows, int cols);

    // Bells rung since the last call: BEL bytes outside escape sequences and strings (a BEL
    // that ends a window title or a shell-integration marker is no bell).
    std::uint64_t take_bells() {
        std::uint64_t n = m_bells;
        m_bells = 0;
        return n;
    }

    // Grows with every feed and resize: the screen has not changed while it stays the same.
    std::uint64_t changes() const { return m_changes; }

    int rows() const { return m_rows; }
    int cols() const { return m_cols; }
    bool alt_screen_active() const { return m_alt_active; }

    // Row `r` (0 = top, below rows()) of the current screen: the alternate one while active.
    const ScreenRow& row(int r) const { return current().at(r); }

    // Internal: libvterm's callbacks.
    struct Callbacks;

private:
    friend struct Callbacks;
    // Rows are reached through `order`, so scrolling rotates a few indices, not the cells.
    struct Buffer {
        std::vector<ScreenRow> rows;
        std::vector<std::uint16_t> order;
        ScreenRow& at(int r) { return rows[order[static_cast<std::size_t>(r)]]; }
        const ScreenRow& at(int r) const { return rows[order[static_cast<std::size_t>(r)]]; }
    };
    const Buffer& current() const { return m_alt_active ? m_alt : m_main; }
    Buffer& buffer() { return m_alt_active ? m_alt : m_main; }
    void clear_rows(Buffer& buffer);
    void resize_buffer(Buffer& buffer, int new_rows, int new_cols, int drop_top);

    std::unique_ptr<VtermPool> m_pool; // outlives m_vt, whose memory it holds
    CsiArgGuard m_csi_guard;           // every byte for libvterm passes it
    std::string m_guarded;
    VTerm* m_vt = nullptr;
    int m_rows = 1;
    int m_cols = 1;
    Buffer m_main;
    Buffer m_alt;
    bool m_alt_active = false;
    CellColor m_pen_fg;
    // Autowrap tracking: the row of the last glyph and the cursor position it left behind.
    bool m_glyph_pending = false;
    int m_glyph_row = 0;
    int m_expect_row = 0;
    int m_expect_col = 0;
    // Where libvterm's cursor was before its next glyph: a wide character that no longer fits
    // in the last column goes to the next row, which then continues this one.
    int m_before_row = 0;
    int m_before_col = 0;

    void feed_filtered(std::string_view bytes);
    StringFilter m_strings;
    std::string m_drop_kept;
    std::string m_utf8_held; // the start of a character the next feed completes
    std::uint64_t m_bells = 0;
    std::uint64_t m_changes = 0;

    // A mirror of libvterm's parser state and of the modes that change how text and the common
    // controls land, so most output is applied straight to the grid (libvterm's per-character
    // path is most of the cost of output). Anything unusual goes through libvterm.
    void feed_vterm(std::string_view bytes);
    void write_vterm(std::string_view bytes);
    void place_char(char32_t cp, std::uint32_t props);
    void join_char(char32_t cp, std::uint32_t props);
    void wrap_at_last_column();
    // Both return a mode-47 switch (see kAlt47On) to hand libvterm after the byte.
    int mirror(unsigned char c);
    int mirror_csi_end(unsigned char final);
    void reset_modes();
    bool shortcut_allowed() const;
    enum class Parse : std::uint8_t {
        Normal,
        Esc,
        CsiLeader,
        CsiArgs,
        CsiIntermed,
        String,
        StringEsc
    };
    Parse m_parse = Parse::Normal;
    std::string m_seq;           // leader, parameters and intermediates of the current sequence
    bool m_text_clean = true;    // no partial UTF-8 sequence pending in libvterm's decoder
    int m_utf8_left = 0;         // continuation bytes the current sequence still needs
    bool m_insert = false;       // IRM
    bool m_origin = false;       // DECOM
    bool m_newline = false;      // LNM: a line feed also returns the carriage
    bool m_lr_margins = false;   // DECLRMM: left and right margins may be set
    bool m_full_region = true;   // the scroll region is known to be the whole screen
    bool m_g0_ascii = true;      // G0 designated as ASCII
    int m_gl = 0;                // the set shifted into GL
    bool m_single_shift = false; // SS2/SS3 pending for the next character
    bool m_odd_lines = false;    // double-width or double-height lines seen: never shortcut

    // The direct path. Text, CR, LF, BEL and the common CSI sequences (SGR, CUP, EL, ED and
    // cursor moves) are applied here against our own cursor and pen; libvterm's cursor, pen
    // and combining state are brought up to date only before it next sees bytes (and at the
    // end of every feed), so the two never disagree about what it would have done.
    std::size_t feed_direct(std::string_view bytes, std::size_t i);
    std::size_t fallback_end(std::string_view bytes, std::size_t i) const;
    std::size_t direct_csi(std::string_view bytes, std::size_t i);
    bool direct_sgr(const int* args, int count);
    std::size_t direct_text(const unsigned char* p, std::size_t n, std::size_t i);
    bool direct_move(int row, int col, bool clears_wrap);
    void direct_line_feed();
    void sync_vterm();
    void feed_fallback(std::string_view unit);
    // REP at the start of `unit`, done here: its length, or 0 when `unit` starts otherwise.
    std::size_t feed_repeat(std::string_view unit);
    void read_cursor();
    int m_cur_row = 0, m_cur_col = 0; // the cursor as the direct path keeps it
    int m_vt_row = 0, m_vt_col = 0;   // libvterm's cursor as last set or read
    // libvterm may hold a pending wrap (only possible in the last two columns): no glyph is
    // written directly until a cursor move rules it out.
    bool m_wrap_maybe = false;
    bool m_vt_wrap_maybe = false;
    bool m_cursor_on_screen = true;
    bool m_pen_stale = false;   // libvterm's foreground differs from m_pen_fg
    bool m_replay = false;      // libvterm is being brought up to date: ignore its callbacks
    char32_t m_repeat_char = 0; // the last graphic character printed either way, for REP
    // The cluster the next character may join (see char_properties): its properties, 0 after
    // anything that is no text, and its first cell.
    std::uint32_t m_join = 0;
    int m_join_row = 0, m_join_col = 0;
    // The characters libvterm's next glyph stands for (a placeholder's): the grid takes these.
    const char32_t* m_given = nullptr;
    bool m_autowrap = true; // DECAWM
};

} // namespace qv
