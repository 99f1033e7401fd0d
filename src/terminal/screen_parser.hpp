#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// The parameters of a control sequence as the page's emulator reads them: an empty parameter
// is 0, a value stops growing at 2^31-1, sub-parameters (after ':') are kept per parameter,
// and what lies beyond 32 parameters or 32 sub-parameters is dropped.
class CsiParams {
public:
    static constexpr int kMax = 32;

    int size() const { return m_count; }
    // The parameter at `i`, 0 when there is none.
    int operator[](int i) const { return i < m_count ? m_values[i] : 0; }
    bool has_subs(int i) const { return i < m_count && sub_end(i) > sub_start(i); }
    int sub_count(int i) const { return sub_end(i) - sub_start(i); }
    // Sub-parameter `k` of parameter `i`; -1 for an empty one.
    int sub(int i, int k) const { return m_subs[sub_start(i) + k]; }

    void reset();
    void add_param(int value);
    void add_sub_param(int value);
    void add_digit(int digit);

private:
    int sub_start(int i) const { return m_sub_idx[i] >> 8; }
    int sub_end(int i) const { return m_sub_idx[i] & 0xFF; }

    std::int32_t m_values[kMax] = {};
    std::int32_t m_subs[kMax] = {};
    std::uint16_t m_sub_idx[kMax] = {};
    int m_count = 0;
    int m_sub_count = 0;
    bool m_reject_digits = false;
    bool m_reject_sub_digits = false;
    bool m_digit_is_sub = false;
};

// A value stops growing at 2^31-1; digits past 32 parameters are dropped.
inline void CsiParams::reset() {
    m_count = 0;
    m_sub_count = 0;
    m_reject_digits = false;
    m_reject_sub_digits = false;
    m_digit_is_sub = false;
}

inline void CsiParams::add_param(int value) {
    m_digit_is_sub = false;
    if (m_count >= kMax) {
        m_reject_digits = true;
        return;
    }
    m_sub_idx[m_count] = static_cast<std::uint16_t>(m_sub_count << 8 | m_sub_count);
    m_values[m_count++] = value;
}

inline void CsiParams::add_sub_param(int value) {
    m_digit_is_sub = true;
    if (!m_count) return;
    if (m_reject_digits || m_sub_count >= kMax) {
        m_reject_sub_digits = true;
        return;
    }
    m_subs[m_sub_count++] = value;
    ++m_sub_idx[m_count - 1];
}

inline void CsiParams::add_digit(int digit) {
    const int length = m_digit_is_sub ? m_sub_count : m_count;
    if (m_reject_digits || !length || (m_digit_is_sub && m_reject_sub_digits)) return;
    std::int32_t& cur = m_digit_is_sub ? m_subs[length - 1] : m_values[length - 1];
    const std::int64_t grown = static_cast<std::int64_t>(cur) * 10 + digit;
    cur = cur == -1 ? digit : static_cast<std::int32_t>(grown < 0x7FFFFFFF ? grown : 0x7FFFFFFF);
}

// What the parser finds in the stream. `ident` packs the prefix and intermediate bytes that
// came before a final byte, each shifted in by 8 bits, with the final byte in the lowest 8.
class ParserHandler {
public:
    // A run of text made only of printable ASCII: the common case, passed as it came.
    virtual void print_ascii(const char* text, std::size_t n) = 0;
    virtual void print(const char32_t* text, std::size_t n) = 0;
    virtual void execute(char32_t control) = 0;
    virtual void csi_dispatch(std::uint32_t ident, const CsiParams& params) = 0;
    virtual void esc_dispatch(std::uint32_t ident) = 0;

protected:
    ~ParserHandler() = default;
};

// The escape-sequence parser of the page's emulator, state for state: the same transitions
// for every code point (C0 and C1 controls, CAN/SUB, DEL, strings), so a byte the page drops
// is dropped here and a sequence the page aborts is aborted here. Strings (OSC, DCS, SOS, PM,
// APC) change nothing on the screen and are skipped. It reads UTF-8 (whole characters; an
// ill-formed sequence is U+FFFD, as the reader's decoder gives it to the page).
class VtParser {
public:
    VtParser() { reset(); }
    void reset();
    void feed(std::string_view bytes, ParserHandler& handler);

    // The cluster the next printed character may join (see char_properties); 0 after any
    // control or sequence, as the page resets it.
    std::uint32_t preceding_join = 0;

private:
    std::u32string m_text; // a run of text with more than ASCII, for the handler
    std::uint8_t m_state = 0;
    std::uint32_t m_collect = 0;
    CsiParams m_params;
};

} // namespace qv
