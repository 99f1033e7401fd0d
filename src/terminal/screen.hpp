#pragma once

#include <terminal/csi_guard.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;

namespace qv {

class VtermPool;

// Foreground colour of a cell as the program set it.
struct CellColor {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t index = 0;
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const CellColor&) const = default;
};

inline constexpr int kMaxCellChars = 6;

struct Cell {
    char32_t chars[kMaxCellChars] = {}; // a character and its combining marks; 0 ends them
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
// own. Scrolling rotates rows instead of moving every cell, and autowrap is tracked per row,
// which libvterm 0.1.4 does not record. Replies to terminal queries are discarded (the front
// end's terminal answers them). Not thread-safe; the table's lock guards it.
class Screen {
public:
    // Sizes are clamped to 1..kMaxScreenRows x 1..kMaxScreenCols.
    Screen(int rows, int cols);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void feed(std::string_view bytes);
    void resize(int rows, int cols);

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

    // A mirror of libvterm's parser state and of the modes that change how printable ASCII
    // lands, so runs of it can be written straight into the grid (libvterm's per-character
    // path is most of the cost of plain output). Anything unusual turns the shortcut off.
    void feed_vterm(std::string_view bytes);
    void mirror(unsigned char c);
    void mirror_csi_end(unsigned char final);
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
    bool m_g0_ascii = true;      // G0 designated as ASCII
    int m_gl = 0;                // the set shifted into GL
    bool m_single_shift = false; // SS2/SS3 pending for the next character
    bool m_odd_lines = false;    // double-width or double-height lines seen: never shortcut
};

} // namespace qv
