#include <terminal/screen_parser.hpp>

#include <algorithm>
#include <array>

namespace qv {

namespace {

constexpr std::int32_t kMaxValue = 0x7FFFFFFF;

enum State : std::uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,
    CsiEntry,
    CsiParam,
    CsiIntermediate,
    CsiIgnore,
    SosPmApcString,
    OscString,
    DcsEntry,
    DcsParam,
    DcsIgnore,
    DcsIntermediate,
    DcsPassthrough,
    kStates
};

enum Action : std::uint8_t {
    Ignore,
    Error,
    Print,
    Execute,
    OscStart,
    OscPut,
    OscEnd,
    CsiDispatch,
    Param,
    Collect,
    EscDispatch,
    Clear,
    DcsHook,
    DcsPut,
    DcsUnhook
};

// Every code point from U+00A0 up reads as this one.
constexpr unsigned kNonAscii = 0xA0;
constexpr unsigned kCodes = kNonAscii + 1;

struct Table {
    std::array<std::uint8_t, kStates * kCodes> cells{};

    constexpr void add(unsigned code, unsigned state, Action action, State next) {
        cells[state * kCodes + code] = static_cast<std::uint8_t>(action << 4 | next);
    }
    constexpr void add_range(unsigned lo, unsigned hi, unsigned state, Action action, State next) {
        for (unsigned c = lo; c < hi; ++c)
            add(c, state, action, next);
    }
    constexpr void add_executables(unsigned state, Action action, State next) {
        add_range(0x00, 0x18, state, action, next);
        add(0x19, state, action, next);
        add_range(0x1c, 0x20, state, action, next);
    }
};

// The transitions of a VT500 parser as the page's emulator lays them out, entry for entry.
constexpr Table make_table() {
    Table t;
    for (unsigned s = 0; s < kStates; ++s)
        t.add_range(0, kCodes, s, Error, Ground);
    t.add_range(0x20, 0x7f, Ground, Print, Ground);
    for (unsigned s = 0; s < kStates; ++s) {
        for (unsigned c : {0x18u, 0x1au, 0x99u, 0x9au})
            t.add(c, s, Execute, Ground);
        t.add_range(0x80, 0x90, s, Execute, Ground);
        t.add_range(0x90, 0x98, s, Execute, Ground);
        t.add(0x9c, s, Ignore, Ground);
        t.add(0x1b, s, Clear, Escape);
        t.add(0x9d, s, OscStart, OscString);
        for (unsigned c : {0x98u, 0x9eu, 0x9fu})
            t.add(c, s, Ignore, SosPmApcString);
        t.add(0x9b, s, Clear, CsiEntry);
        t.add(0x90, s, Clear, DcsEntry);
    }
    t.add_executables(Ground, Execute, Ground);
    t.add_executables(Escape, Execute, Escape);
    t.add(0x7f, Escape, Ignore, Escape);
    t.add_executables(OscString, Ignore, OscString);
    t.add_executables(CsiEntry, Execute, CsiEntry);
    t.add(0x7f, CsiEntry, Ignore, CsiEntry);
    t.add_executables(CsiParam, Execute, CsiParam);
    t.add(0x7f, CsiParam, Ignore, CsiParam);
    t.add_executables(CsiIgnore, Execute, CsiIgnore);
    t.add_executables(CsiIntermediate, Execute, CsiIntermediate);
    t.add(0x7f, CsiIntermediate, Ignore, CsiIntermediate);
    t.add_executables(EscapeIntermediate, Execute, EscapeIntermediate);
    t.add(0x7f, EscapeIntermediate, Ignore, EscapeIntermediate);
    t.add(0x5d, Escape, OscStart, OscString);
    t.add_range(0x20, 0x7f, OscString, OscPut, OscString);
    t.add(0x7f, OscString, OscPut, OscString);
    for (unsigned c : {0x9cu, 0x1bu, 0x18u, 0x1au, 0x07u})
        t.add(c, OscString, OscEnd, Ground);
    t.add_range(0x1c, 0x20, OscString, Ignore, OscString);
    for (unsigned c : {0x58u, 0x5eu, 0x5fu})
        t.add(c, Escape, Ignore, SosPmApcString);
    t.add_range(0x20, 0x7f, SosPmApcString, Ignore, SosPmApcString);
    t.add_executables(SosPmApcString, Ignore, SosPmApcString);
    t.add(0x9c, SosPmApcString, Ignore, Ground);
    t.add(0x7f, SosPmApcString, Ignore, SosPmApcString);
    t.add(0x5b, Escape, Clear, CsiEntry);
    t.add_range(0x40, 0x7f, CsiEntry, CsiDispatch, Ground);
    t.add_range(0x30, 0x3c, CsiEntry, Param, CsiParam);
    t.add_range(0x3c, 0x40, CsiEntry, Collect, CsiParam);
    t.add_range(0x30, 0x3c, CsiParam, Param, CsiParam);
    t.add_range(0x40, 0x7f, CsiParam, CsiDispatch, Ground);
    t.add_range(0x3c, 0x40, CsiParam, Ignore, CsiIgnore);
    t.add_range(0x20, 0x40, CsiIgnore, Ignore, CsiIgnore);
    t.add(0x7f, CsiIgnore, Ignore, CsiIgnore);
    t.add_range(0x40, 0x7f, CsiIgnore, Ignore, Ground);
    t.add_range(0x20, 0x30, CsiEntry, Collect, CsiIntermediate);
    t.add_range(0x20, 0x30, CsiIntermediate, Collect, CsiIntermediate);
    t.add_range(0x30, 0x40, CsiIntermediate, Ignore, CsiIgnore);
    t.add_range(0x40, 0x7f, CsiIntermediate, CsiDispatch, Ground);
    t.add_range(0x20, 0x30, CsiParam, Collect, CsiIntermediate);
    t.add_range(0x20, 0x30, Escape, Collect, EscapeIntermediate);
    t.add_range(0x20, 0x30, EscapeIntermediate, Collect, EscapeIntermediate);
    t.add_range(0x30, 0x7f, EscapeIntermediate, EscDispatch, Ground);
    t.add_range(0x30, 0x50, Escape, EscDispatch, Ground);
    t.add_range(0x51, 0x58, Escape, EscDispatch, Ground);
    for (unsigned c : {0x59u, 0x5au, 0x5cu})
        t.add(c, Escape, EscDispatch, Ground);
    t.add_range(0x60, 0x7f, Escape, EscDispatch, Ground);
    t.add(0x50, Escape, Clear, DcsEntry);
    t.add_executables(DcsEntry, Ignore, DcsEntry);
    t.add(0x7f, DcsEntry, Ignore, DcsEntry);
    t.add_range(0x1c, 0x20, DcsEntry, Ignore, DcsEntry);
    t.add_range(0x20, 0x30, DcsEntry, Collect, DcsIntermediate);
    t.add_range(0x30, 0x3c, DcsEntry, Param, DcsParam);
    t.add_range(0x3c, 0x40, DcsEntry, Collect, DcsParam);
    t.add_executables(DcsIgnore, Ignore, DcsIgnore);
    t.add_range(0x20, 0x80, DcsIgnore, Ignore, DcsIgnore);
    t.add_range(0x1c, 0x20, DcsIgnore, Ignore, DcsIgnore);
    t.add_executables(DcsParam, Ignore, DcsParam);
    t.add(0x7f, DcsParam, Ignore, DcsParam);
    t.add_range(0x1c, 0x20, DcsParam, Ignore, DcsParam);
    t.add_range(0x30, 0x3c, DcsParam, Param, DcsParam);
    t.add_range(0x3c, 0x40, DcsParam, Ignore, DcsIgnore);
    t.add_range(0x20, 0x30, DcsParam, Collect, DcsIntermediate);
    t.add_executables(DcsIntermediate, Ignore, DcsIntermediate);
    t.add(0x7f, DcsIntermediate, Ignore, DcsIntermediate);
    t.add_range(0x1c, 0x20, DcsIntermediate, Ignore, DcsIntermediate);
    t.add_range(0x20, 0x30, DcsIntermediate, Collect, DcsIntermediate);
    t.add_range(0x30, 0x40, DcsIntermediate, Ignore, DcsIgnore);
    t.add_range(0x40, 0x7f, DcsIntermediate, DcsHook, DcsPassthrough);
    t.add_range(0x40, 0x7f, DcsParam, DcsHook, DcsPassthrough);
    t.add_range(0x40, 0x7f, DcsEntry, DcsHook, DcsPassthrough);
    t.add_executables(DcsPassthrough, DcsPut, DcsPassthrough);
    t.add_range(0x20, 0x7f, DcsPassthrough, DcsPut, DcsPassthrough);
    t.add(0x7f, DcsPassthrough, Ignore, DcsPassthrough);
    for (unsigned c : {0x1bu, 0x9cu, 0x18u, 0x1au})
        t.add(c, DcsPassthrough, DcsUnhook, Ground);
    t.add(kNonAscii, Ground, Print, Ground);
    t.add(kNonAscii, OscString, OscPut, OscString);
    t.add(kNonAscii, CsiIgnore, Ignore, CsiIgnore);
    t.add(kNonAscii, DcsIgnore, Ignore, DcsIgnore);
    t.add(kNonAscii, DcsPassthrough, DcsPut, DcsPassthrough);
    return t;
}

constexpr Table kTable = make_table();

// Ends a run of printable text: a control, DEL or a C1 control.
inline bool ends_text(char32_t c) {
    return c < 0x20 || (c > 0x7e && c < kNonAscii);
}

} // namespace

void CsiParams::reset() {
    m_count = 0;
    m_sub_count = 0;
    m_reject_digits = false;
    m_reject_sub_digits = false;
    m_digit_is_sub = false;
}

void CsiParams::add_param(int value) {
    m_digit_is_sub = false;
    if (m_count >= kMax) {
        m_reject_digits = true;
        return;
    }
    m_sub_idx[m_count] = static_cast<std::uint16_t>(m_sub_count << 8 | m_sub_count);
    m_values[m_count++] = value;
}

void CsiParams::add_sub_param(int value) {
    m_digit_is_sub = true;
    if (!m_count) return;
    if (m_reject_digits || m_sub_count >= kMax) {
        m_reject_sub_digits = true;
        return;
    }
    m_subs[m_sub_count++] = value;
    ++m_sub_idx[m_count - 1];
}

void CsiParams::add_digit(int digit) {
    const int length = m_digit_is_sub ? m_sub_count : m_count;
    if (m_reject_digits || !length || (m_digit_is_sub && m_reject_sub_digits)) return;
    std::int32_t& cur = m_digit_is_sub ? m_subs[length - 1] : m_values[length - 1];
    cur = cur == -1 ? digit
                    : static_cast<std::int32_t>(std::min<std::int64_t>(
                          static_cast<std::int64_t>(cur) * 10 + digit, kMaxValue));
}

void VtParser::reset() {
    m_state = Ground;
    m_params.reset();
    m_params.add_param(0);
    m_collect = 0;
    preceding_join = 0;
}

void VtParser::feed(const char32_t* data, std::size_t n, ParserHandler& handler) {
    for (std::size_t i = 0; i < n; ++i) {
        char32_t code = data[i];
        const std::uint8_t cell =
            kTable.cells[m_state * kCodes + (code < kNonAscii ? code : kNonAscii)];
        const auto action = static_cast<Action>(cell >> 4);
        std::uint8_t next = cell & 0x0F;
        switch (action) {
        case Print: {
            std::size_t j = i + 1;
            while (j < n && !ends_text(data[j]))
                ++j;
            handler.print(data + i, j - i);
            i = j - 1;
            break;
        }
        case Execute:
            handler.execute(code);
            preceding_join = 0;
            break;
        case CsiDispatch:
            handler.csi_dispatch(m_collect << 8 | code, m_params);
            preceding_join = 0;
            break;
        case Param:
            for (;;) {
                if (code == ';')
                    m_params.add_param(0);
                else if (code == ':')
                    m_params.add_sub_param(-1);
                else
                    m_params.add_digit(static_cast<int>(code - '0'));
                if (i + 1 >= n || data[i + 1] <= 0x2f || data[i + 1] >= 0x3c) break;
                code = data[++i];
            }
            break;
        case Collect:
            m_collect = m_collect << 8 | code;
            break;
        case EscDispatch:
            handler.esc_dispatch(m_collect << 8 | code);
            preceding_join = 0;
            break;
        case Clear:
            m_params.reset();
            m_params.add_param(0);
            m_collect = 0;
            break;
        case DcsPut:
            while (i + 1 < n && data[i + 1] != 0x18 && data[i + 1] != 0x1a && data[i + 1] != 0x1b &&
                   !(data[i + 1] > 0x7f && data[i + 1] < kNonAscii))
                ++i;
            break;
        case OscPut:
            while (i + 1 < n &&
                   !(data[i + 1] < 0x20 || (data[i + 1] > 0x7f && data[i + 1] < kNonAscii)))
                ++i;
            break;
        case OscEnd:
        case DcsUnhook:
            // ESC ends the string and starts the next sequence (its ST, as a rule).
            if (code == 0x1b) next = Escape;
            m_params.reset();
            m_params.add_param(0);
            m_collect = 0;
            preceding_join = 0;
            break;
        case Ignore:
        case Error:
        case OscStart:
        case DcsHook:
            break;
        }
        m_state = next;
    }
}

} // namespace qv
