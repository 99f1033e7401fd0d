#pragma once

#include <cstdint>

namespace qv {

// Columns a character takes on its own: 0 (a mark or a format character, joined to the
// cluster before it), 1, or 2 (East Asian wide, by the newest Unicode, and emoji shown as
// emoji), as the agents' width library counts.
int cell_width(char32_t cp);

// How characters make up the cells of a row: the page's emulator and the screen model both
// count by this rule and the one table it reads, so a peer reads every character in the cell
// the user sees it in. A character joins the cluster before it (a mark, a zero-width joiner
// and what it joins, a skin tone, the second half of a flag, a variation selector) or starts
// a cell of its own; U+FE0F makes an emoji that shows as text by default two columns wide.
//
// `preceding` is the last value returned for the row's text, or 0 after anything that is no
// text (a control, an escape sequence): then nothing is joined. The value packs, as the page's
// emulator reads it, whether `cp` joins (bit 0), the width of the cluster so far (bits 1-2)
// and what the next character needs to know (the bits above).
std::uint32_t char_properties(char32_t cp, std::uint32_t preceding);

// The table char_properties reads for U+0000..U+FFFF, one entry a code point: its width
// (bits 0-1), kind (bits 2-4), emoji (bit 5) and emoji modifier base (bit 6). A character of
// no joining kind (kind 0: most text) joins nothing, whatever precedes it, so its properties
// are plain_properties(entry): the text path reads them without a call.
const unsigned char* first_plane_entries();
inline bool is_plain_entry(unsigned char entry) {
    return (entry & 0x1C) == 0;
}
inline std::uint32_t plain_properties(unsigned char entry) {
    const std::uint32_t state = 1u | ((entry >> 5) & 1u) << 1 | ((entry >> 6) & 1u) << 5;
    return state << 3 | static_cast<std::uint32_t>(entry & 3) << 1;
}

inline bool joins(std::uint32_t props) {
    return (props & 1) != 0;
}
inline int cluster_width(std::uint32_t props) {
    return static_cast<int>((props >> 1) & 3);
}

} // namespace qv
