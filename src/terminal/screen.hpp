#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;

namespace qv {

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

    // The current screen (the alternate one while it is active), top row first.
    const std::vector<ScreenRow>& current() const { return m_alt_active ? m_alt : m_main; }
    const ScreenRow& row(int r) const { return current()[static_cast<std::size_t>(r)]; }

    // Internal: libvterm's callbacks.
    struct Callbacks;

private:
    friend struct Callbacks;
    std::vector<ScreenRow>& buffer() { return m_alt_active ? m_alt : m_main; }
    void clear_rows(std::vector<ScreenRow>& rows);
    void resize_buffer(std::vector<ScreenRow>& rows, int new_rows, int new_cols, int drop_top);

    VTerm* m_vt = nullptr;
    int m_rows = 1;
    int m_cols = 1;
    std::vector<ScreenRow> m_main;
    std::vector<ScreenRow> m_alt;
    bool m_alt_active = false;
    CellColor m_pen_fg;
    // Autowrap tracking: the row of the last glyph and the cursor position it left behind.
    bool m_glyph_pending = false;
    int m_glyph_row = 0;
    int m_expect_row = 0;
    int m_expect_col = 0;
};

} // namespace qv
