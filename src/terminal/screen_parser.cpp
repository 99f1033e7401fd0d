/*
 * A table-driven VT500-style parser that turns a byte stream into handler calls: runs of printable
 * text, executed controls, CSI and ESC dispatches, while string payloads (OSC, DCS, SOS/PM/APC)
 * are skipped. A table built at compile time maps each (state, code) pair to one byte, with the
 * action in the high nibble and the next state in the low nibble; every code point from U+00A0 up
 * shares a single column. feed decodes UTF-8 as it goes and takes fast paths for whole simple CSI
 * sequences, ASCII runs and parameter digits, otherwise stepping the table. State, parameters and
 * collected bytes persist in the VtParser between calls, so a sequence may span reads.
 */
#include <terminal/screen_parser.hpp>

#include <core/utf8.hpp>

#include <algorithm>
#include <array>

namespace qv {

namespace {

// The next state is packed into a cell's low nibble, so kStates (14) must stay below 16.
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

// Packed into a cell's high nibble: the 15 actions take values 0 to 14, which fit in four bits.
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
// One column for each code below U+00A0, plus one shared column: 161 columns per state.
constexpr unsigned kCodes = kNonAscii + 1;

// Flat array indexed by state * kCodes + code.
struct Table {
    std::array<std::uint8_t, kStates * kCodes> cells{};

    // A later add overwrites an earlier one, so make_table sets defaults first and specific
    // entries after; for example, 0x90 is first Execute and then becomes Clear into DcsEntry.
    constexpr void add(unsigned code, unsigned state, Action action, State next) {
        cells[state * kCodes + code] = static_cast<std::uint8_t>(action << 4 | next);
    }
    // The range is half-open, [lo, hi).
    constexpr void add_range(unsigned lo, unsigned hi, unsigned state, Action action, State next) {
        for (unsigned c = lo; c < hi; ++c)
            add(c, state, action, next);
    }
    // C0 controls apart from CAN, SUB and ESC: 0x00–0x17, 0x19 and 0x1c–0x1f.
    constexpr void add_executables(unsigned state, Action action, State next) {
        add_range(0x00, 0x18, state, action, next);
        add(0x19, state, action, next);
        add_range(0x1c, 0x20, state, action, next);
    }
};

// The transitions of a VT500 parser as the page's emulator lays them out, entry for entry.
constexpr Table make_table() {
    Table t;
    // Every cell starts as Error to Ground; feed treats Error like Ignore, so an unlisted byte
    // drops the sequence in progress.
    for (unsigned s = 0; s < kStates; ++s)
        t.add_range(0, kCodes, s, Error, Ground);
    t.add_range(0x20, 0x7f, Ground, Print, Ground);
    // Entries that hold in every state: CAN and SUB execute and return to ground, ESC clears and
    // starts a new escape, and the C1 introducers open their sequences.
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
    // The shared non-ASCII column prints in ground, is payload in OSC and DCS passthrough, and is
    // swallowed in the ignore states; everywhere else it stays Error to Ground.
    t.add(kNonAscii, Ground, Print, Ground);
    t.add(kNonAscii, OscString, OscPut, OscString);
    t.add(kNonAscii, CsiIgnore, Ignore, CsiIgnore);
    t.add(kNonAscii, DcsIgnore, Ignore, DcsIgnore);
    t.add(kNonAscii, DcsPassthrough, DcsPut, DcsPassthrough);
    return t;
}

// Built once at compile time; feed only reads it.
constexpr Table kTable = make_table();

// Ends a run of printable text: a control, DEL or a C1 control.
inline bool ends_text(char32_t c) {
    // C0 controls, DEL and C1 controls (0x80–0x9F) end a text run; U+0085 stops it, for example,
    // while U+00A0 continues it.
    return c < 0x20 || (c > 0x7e && c < kNonAscii);
}

} // namespace

// One zero parameter is left in place, as Clear leaves it, so a CSI with no digits dispatches a
// single 0.
void VtParser::reset() {
    m_state = Ground;
    m_params.reset();
    m_params.add_param(0);
    m_collect = 0;
    preceding_join = 0;
}

void VtParser::feed(std::string_view bytes, ParserHandler& handler) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // The code point at `at`, and where the next one starts.
    auto decode = [&](std::size_t at, std::size_t& next) -> char32_t {
        const unsigned char lead = p[at];
        if (lead < 0x80) {
            next = at + 1;
            return lead;
        }
        // Two and three bytes well formed, inline; anything else by the one decoder.
        if (lead >= 0xC2 && lead <= 0xDF && at + 1 < n && (p[at + 1] & 0xC0) == 0x80) {
            next = at + 2;
            return static_cast<char32_t>((lead & 0x1F) << 6 | (p[at + 1] & 0x3F));
        }
        if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && at + 2 < n &&
            (p[at + 1] & 0xC0) == 0x80 && (p[at + 2] & 0xC0) == 0x80) {
            next = at + 3;
            return static_cast<char32_t>((lead & 0x0F) << 12 | (p[at + 1] & 0x3F) << 6 |
                                         (p[at + 2] & 0x3F));
        }
        next = at;
        return next_scalar(bytes, next);
    };
    std::size_t i = 0;
    while (i < n) {
        // ESC [, digits and semicolons, a final byte, all in this read: how colours and cursor
        // moves come. Read in one go, to the same parameters and dispatch as step by step.
        if (p[i] == 0x1b && m_state == Ground && i + 2 < n && p[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < n && ((p[j] >= '0' && p[j] <= '9') || p[j] == ';'))
                ++j;
            if (j < n && p[j] >= 0x40 && p[j] <= 0x7e) {
                // Each field's value stops at 2^31-1, as add_digit stops it.
                m_params.reset();
                // Each field adds one parameter, empty ones included: "\x1b[;5H" gives 0 then 5,
                // and a trailing ';' adds a final 0.
                for (std::size_t k = i + 2;; ++k) {
                    std::int64_t value = 0;
                    for (; k < j && p[k] != ';'; ++k)
                        value = std::min<std::int64_t>(value * 10 + (p[k] - '0'), 0x7FFFFFFF);
                    m_params.add_param(static_cast<int>(value));
                    if (k >= j) break;
                }
                m_collect = 0;
                handler.csi_dispatch(p[j], m_params);
                // Cleared after the dispatch so that text following a sequence does not join the
                // cluster before it.
                preceding_join = 0;
                i = j + 1;
                continue;
            }
        }
        std::size_t after;
        char32_t code = decode(i, after);
        const std::uint8_t cell =
            kTable.cells[m_state * kCodes + (code < kNonAscii ? code : kNonAscii)];
        const auto action = static_cast<Action>(cell >> 4);
        std::uint8_t next = cell & 0x0F;
        switch (action) {
        // An ASCII run goes out as bytes only when it ends at the end of the read or before
        // another ASCII byte. If a UTF-8 lead follows, as in "e" then a combining mark, the whole
        // run is sent as code points so the mark stays with its base.
        case Print: {
            std::size_t j = i;
            while (j < n && p[j] >= 0x20 && p[j] < 0x7f)
                ++j;
            if (j > i && (j == n || p[j] < 0x80)) {
                handler.print_ascii(bytes.data() + i, j - i);
                after = j;
                break;
            }
            // The run holds more than ASCII: handed over whole, as code points.
            // No more code points than bytes.
            if (m_text.size() < n - i) m_text.resize(n - i);
            char32_t* text = m_text.data();
            std::size_t count = 0;
            for (std::size_t k = i; k < n;) {
                std::size_t k_next;
                const char32_t c = decode(k, k_next);
                if (ends_text(c)) break;
                text[count++] = c;
                k = k_next;
                after = k_next;
            }
            handler.print(text, count);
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
        // Reads following parameter bytes (0x30–0x3b) in one go, without table lookups. Any other
        // byte, including '<' through '?', ends the loop and is handled by the table on the next
        // pass, where it leads to CsiIgnore.
        case Param:
            for (;;) {
                if (code == ';')
                    m_params.add_param(0);
                else if (code == ':')
                    m_params.add_sub_param(-1);
                else
                    m_params.add_digit(static_cast<int>(code - '0'));
                if (after >= n || p[after] <= 0x2f || p[after] >= 0x3c) break;
                code = p[after++];
            }
            break;
        case Collect:
            // Each collected byte shifts in one byte; a dispatch passes m_collect << 8 | final, so
            // CSI ! p arrives as ('!' << 8) | 'p' and CSI ? 7 h as ('?' << 8) | 'h'.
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
        case OscPut:
            // The string's payload up to what may end it: skipped.
            while (after < n) {
                std::size_t k_next;
                const char32_t c = decode(after, k_next);
                const bool stops = action == DcsPut ? c == 0x18 || c == 0x1a || c == 0x1b ||
                                                          (c > 0x7f && c < kNonAscii)
                                                    : c < 0x20 || (c > 0x7f && c < kNonAscii);
                if (stops) break;
                after = k_next;
            }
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
        // Error drops the byte just as Ignore does; only the state change from the table takes
        // effect.
        case Ignore:
        case Error:
        case OscStart:
        case DcsHook:
            break;
        }
        // For Print, Param and the string cases, `after` has moved past everything consumed in
        // bulk, not just past `code`.
        m_state = next;
        i = after;
    }
}

} // namespace qv
