#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace qv {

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
    // Columns the cell's cluster takes: 2 the left half of a wide one, 0 its right half (or a
    // mark that came after a control and took a cell of its own), 1 anything else.
    int width() const { return m_width ^ 1; }
    void set_width(int w) { m_width = static_cast<std::uint8_t>(w ^ 1); }

    // What follows the characters (colour, which half, width) as one word, so the hot paths
    // write and compare a cell in two words instead of field by field.
    std::uint64_t tail() const {
        std::uint64_t w;
        std::memcpy(&w, reinterpret_cast<const unsigned char*>(this) + sizeof chars, sizeof w);
        return w;
    }
    void set_tail(std::uint64_t w) {
        std::memcpy(reinterpret_cast<unsigned char*>(this) + sizeof chars, &w, sizeof w);
    }

private:
    // Stored so that a blank cell is all zero bytes: rows are blanked by memset.
    std::uint8_t m_width = 0;
    [[maybe_unused]] std::uint8_t m_spare = 0; // no padding byte of unknown value in tail()
};

static_assert(sizeof(Cell) == sizeof(Cell::chars) + sizeof(std::uint64_t));

struct ScreenRow {
    std::vector<Cell> cells;
    int used = 0;           // every cell from here on is blank
    bool wrapped = false;   // autowrap carried this row's text on into the next row
    bool continued = false; // this row carries on the row above (the row above's `wrapped`)
};

} // namespace qv
