#include <terminal/cell_width.hpp>

#include <algorithm>
#include <iterator>

namespace qv {

namespace {

struct CodeRun {
    char32_t first;
    char32_t last;
};

#include "cell_width_table.inc"

template <std::size_t N> bool in_runs(const CodeRun (&runs)[N], char32_t cp) {
    const auto* it = std::upper_bound(std::begin(runs), std::end(runs), cp,
                                      [](char32_t c, const CodeRun& r) { return c < r.first; });
    return it != std::begin(runs) && cp <= std::prev(it)->last;
}

int from_runs(char32_t cp) {
    if (cp < 0x20) return 0;
    if (cp < 0x7F) return 1;
    if (cp < 0xA0) return 0;
    if (in_runs(kDoubleWidth, cp)) return 2;
    if (in_runs(kZeroWidth, cp)) return 0;
    return 1;
}

// Most text is in the first plane: one lookup per character there, as for ASCII.
struct FirstPlane {
    unsigned char width[0x10000];
    FirstPlane() {
        for (char32_t cp = 0; cp < 0x10000; ++cp)
            width[cp] = static_cast<unsigned char>(from_runs(cp));
    }
};

} // namespace

int cell_width(char32_t cp) {
    static const FirstPlane first_plane;
    if (cp < 0x10000) return first_plane.width[cp];
    if (cp > 0x10FFFF) return 1;
    return from_runs(cp);
}

} // namespace qv
