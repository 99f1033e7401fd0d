#pragma once

#include <terminal/screen_cell.hpp>
#include <terminal/screen_grid.hpp>
#include <terminal/screen_parser.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Largest screen model kept per terminal; the pty itself gets any size asked.
inline constexpr int kMaxScreenRows = 1000;
inline constexpr int kMaxScreenCols = 1000;

// The terminal screen model: the page's emulator's parser feeding a grid of cells with its
// semantics, so what a peer reads is what the user sees. Replies to terminal queries are left
// out (the front end's terminal answers them). Not thread-safe; the table's lock guards it.
class Screen final : private ParserHandler {
public:
    // Sizes are clamped to 1..kMaxScreenRows x 1..kMaxScreenCols.
    Screen(int rows, int cols);
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void feed(std::string_view bytes);
    void resize(int rows, int cols);

    // Bells rung since the last call: BEL outside strings (a BEL that ends a window title or a
    // shell-integration marker is no bell).
    std::uint64_t take_bells() {
        std::uint64_t n = m_bells;
        m_bells = 0;
        return n;
    }

    // Grows with every feed and resize: the screen has not changed while it stays the same.
    std::uint64_t changes() const { return m_changes; }

    int rows() const { return m_grid.rows(); }
    int cols() const { return m_grid.cols(); }
    bool alt_screen_active() const { return m_grid.alt_active(); }

    // Row `r` (0 = top, below rows()) of the current screen: the alternate one while active.
    const ScreenRow& row(int r) const { return m_grid.buffer().at(r); }

    // The grid with its rows in order, cursor and modes (what a reflow works on).
    const ScreenGrid& grid() const { return m_grid; }
    ScreenGrid& grid() { return m_grid; }

private:
    void print_ascii(const char* text, std::size_t n) override;
    void print(const char32_t* text, std::size_t n) override;
    void execute(char32_t control) override;
    void csi_dispatch(std::uint32_t ident, const CsiParams& params) override;
    void esc_dispatch(std::uint32_t ident) override;
    void set_modes(const CsiParams& params, bool on);
    void set_private_modes(const CsiParams& params, bool on);
    void set_attributes(const CsiParams& params);

    ScreenGrid m_grid;
    VtParser m_parser;
    std::string m_utf8_held; // the start of a character the next feed completes
    std::uint64_t m_bells = 0;
    std::uint64_t m_changes = 0;
};

} // namespace qv
