#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// libvterm 0.1.4 keeps 16 arguments of a control sequence and writes past them: a sequence
// with 16 or more separators ("\x1b[;;;;;;;;;;;;;;;;2M") corrupts its parser and crashes the
// program when the screen is freed. The guard drops the parameter bytes of a sequence from its
// 16th separator on, as terminals ignore arguments beyond their maximum; every other byte goes
// through. It keeps its state between calls, so a sequence may arrive in pieces.
class CsiArgGuard {
public:
    // `bytes` itself when nothing is dropped, else the kept bytes, held in `scratch`.
    std::string_view filter(std::string_view bytes, std::string& scratch);

private:
    enum class State : std::uint8_t { Normal, Esc, Csi };
    State m_state = State::Normal;
    int m_separators = 0;
    bool m_dropping = false;

    // False when `c` is to be dropped.
    bool keep(unsigned char c);
};

} // namespace qv
