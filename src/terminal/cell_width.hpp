#pragma once

namespace qv {

// Columns a character takes on the page's emulator: 0 (a mark joined to the cell before, or a
// control), 1, or 2. The screen model counts by the same rule, so a peer reads every character
// in the cell the user sees it in.
int cell_width(char32_t cp);

} // namespace qv
