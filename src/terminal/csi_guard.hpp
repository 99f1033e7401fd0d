#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// Two control sequences that libvterm 0.1.4 cannot survive, made harmless before it sees them:
// - one with 16 or more separators ("\x1b[;;;;;;;;;;;;;;;;2M"): libvterm writes past its 16
//   arguments and the program crashes when the screen is freed. The parameter bytes from the
//   16th separator on are dropped, as terminals ignore arguments beyond their maximum.
// - REP ("\x1b[b") while libvterm has no character to repeat (nothing printed yet, or last a
//   mark that combined with nothing): it loops forever under the table's lock. Unless the last
//   character printed was ASCII, its final byte becomes CAN, which cancels the sequence.
// Every other byte goes through. The state carries over between calls.
class CsiArgGuard {
public:
    // `bytes` itself when nothing changes, else the bytes to feed, held in `scratch`.
    std::string_view filter(std::string_view bytes, std::string& scratch);

private:
    enum class State : std::uint8_t { Normal, Esc, Csi };
    State m_state = State::Normal;
    int m_separators = 0;
    bool m_dropping = false;
    bool m_plain = true;     // no leader or intermediate in this sequence
    bool m_rep_safe = false; // the last character printed was ASCII

    // The byte to feed for `c`, or -1 to drop it.
    int pass(unsigned char c);
};

} // namespace qv
