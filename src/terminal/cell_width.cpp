#include <terminal/cell_width.hpp>

#include <algorithm>
#include <iterator>

namespace qv {

namespace {

struct CellRun {
    char32_t first;
    char32_t last;
    unsigned char value;
};

#include "cell_width_table.inc"

// A table entry: width (bits 0-1), kind (bits 2-4), emoji (bit 5), emoji modifier base (bit 6),
// as tools/cell_widths.cpp writes it.
enum Kind : unsigned { kOther, kExtend, kZwj, kRegional, kPictograph, kModifier, kVs16, kVs15 };

unsigned from_runs(char32_t cp) {
    const auto* it = std::upper_bound(std::begin(kCellRuns), std::end(kCellRuns), cp,
                                      [](char32_t c, const CellRun& r) { return c < r.first; });
    if (it == std::begin(kCellRuns) || cp > std::prev(it)->last) return 1;
    return std::prev(it)->value;
}

// Most text is in the first plane: one lookup per character there, as for ASCII.
struct FirstPlane {
    unsigned char value[0x10000];
    FirstPlane() {
        for (char32_t cp = 0; cp < 0x10000; ++cp)
            value[cp] = static_cast<unsigned char>(from_runs(cp));
    }
};

const FirstPlane& first_plane() {
    static const FirstPlane table;
    return table;
}

unsigned value_of(char32_t cp) {
    if (cp < 0x10000) return first_plane().value[cp];
    if (cp > 0x10FFFF) return 1;
    return from_runs(cp);
}

// What the rest of a cluster needs to know about it (the bits above the width).
constexpr std::uint32_t kPresent = 1; // a character precedes
constexpr std::uint32_t kEmoji = 2;   // its first character may show as an emoji
constexpr std::uint32_t kPict = 4;    // an emoji sequence: a joiner may join the next pictograph
constexpr std::uint32_t kAfterZwj = 8;
constexpr std::uint32_t kOneRegional = 16; // a single regional indicator, waiting for its pair
constexpr std::uint32_t kModBase = 32;     // a skin tone may join: it shows as the base's emoji

std::uint32_t make(std::uint32_t state, unsigned width, bool join) {
    return state << 3 | (width & 3) << 1 | (join ? 1 : 0);
}

} // namespace

const unsigned char* first_plane_entries() {
    return first_plane().value;
}

int cell_width(char32_t cp) {
    return static_cast<int>(value_of(cp) & 3);
}

std::uint32_t char_properties(char32_t cp, std::uint32_t preceding) {
    const unsigned v = value_of(cp);
    const unsigned width = v & 3;
    const unsigned kind = (v >> 2) & 7;
    const unsigned before = (preceding >> 1) & 3;
    const std::uint32_t state = preceding >> 3;
    if (preceding != 0 && before > 0) {
        const std::uint32_t kept = state & ~(kAfterZwj | kOneRegional);
        switch (kind) {
        case kExtend:
        case kVs15: // text presentation: the cluster keeps the columns it was given
            return make(kept, before, true);
        case kVs16:
            return make(kept, state & kEmoji ? 2 : before, true);
        case kZwj:
            return make(state & kPict ? kept | kAfterZwj : kept, before, true);
        case kModifier:
            // Two columns even on a base shown as text by default (☝🏾): a skin tone makes it
            // an emoji. After anything else it is a swatch of its own.
            if ((state & (kModBase | kAfterZwj)) == kModBase)
                return make(kept & ~kModBase, 2, true);
            break;
        case kPictograph:
            if (state & kAfterZwj)
                return make((kept & ~kModBase) | (v & 64 ? kModBase : 0), before, true);
            break;
        case kRegional:
            if (state & kOneRegional) return make(kept, 2, true);
            break;
        default:
            break;
        }
    }
    std::uint32_t fresh = kPresent;
    if (v & 32) fresh |= kEmoji;
    if (kind == kPictograph) fresh |= kPict;
    if (kind == kRegional) fresh |= kOneRegional;
    if (v & 64) fresh |= kModBase;
    return make(fresh, width, false);
}

} // namespace qv
