#pragma once

#include <terminal/pty_state.hpp>
#include <terminal/screen.hpp>

#include <string>

namespace qv {

// The current screen as plain text: each row up to its last cell with contents (empty cells
// before that as spaces, wide characters once), a line feed after each row that did not wrap,
// trailing white space removed. Call with the table's lock held.
std::string screen_text(const Screen& screen);
std::string screen_text(const TerminalSession& session);

// Row by row, with every run of grey text enclosed in "⟦" and "⟧"; a run never spans rows.
std::string marked_screen_text(const Screen& screen);
std::string marked_screen_text(const TerminalSession& session);

// Palette 8, palette 236..243, or a direct colour whose largest channel is 24..160 and whose
// channels differ by at most 24.
bool is_grey(const CellColor& color);

} // namespace qv
