// Writes the one table of character widths and cluster kinds that both the page's emulator and
// the back end's screen model count columns by, from ICU's Unicode data:
//   qv_cell_widths cpp   the C++ table (src/terminal/cell_width_table.inc)
//   qv_cell_widths js    the page's module (frontend/src/lib/nodes/cell-width-data.js)
// A test writes both again and compares them with the files in the tree.
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Must match the decoding in src/terminal/cell_width.hpp and cell-width.js.
enum Kind : unsigned {
    kOther = 0,
    kExtend = 1,   // no column of its own: joins the cluster before it
    kZwj = 2,      // U+200D
    kRegional = 3, // a regional indicator: two make a flag
    kPict = 4,     // Extended_Pictographic: starts an emoji sequence
    kModifier = 5, // an emoji skin tone
    kVs16 = 6,     // U+FE0F, emoji presentation
    kVs15 = 7,     // U+FE0E, text presentation
};

unsigned width_of(UChar32 cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
    if (cp == 0xAD) return 1; // a soft hyphen shows, as glibc counts it
    const auto gc = u_charType(cp);
    if (gc == U_NON_SPACING_MARK || gc == U_ENCLOSING_MARK || gc == U_FORMAT_CHAR) return 0;
    const auto gcb = u_getIntPropertyValue(cp, UCHAR_GRAPHEME_CLUSTER_BREAK);
    if (gcb == U_GCB_V || gcb == U_GCB_T) return 0; // Hangul vowels and finals join the initial
    if (cp == 0x200B) return 0;
    const auto eaw = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
    if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
    // A regional indicator alone is a letter (one column); two make a flag, which the cluster
    // rule widens.
    if (u_hasBinaryProperty(cp, UCHAR_REGIONAL_INDICATOR)) return 1;
    if (u_hasBinaryProperty(cp, UCHAR_EMOJI_PRESENTATION)) return 2;
    return 1;
}

unsigned kind_of(UChar32 cp, unsigned width) {
    if (cp == 0x200D) return kZwj;
    if (cp == 0xFE0F) return kVs16;
    if (cp == 0xFE0E) return kVs15;
    if (u_hasBinaryProperty(cp, UCHAR_REGIONAL_INDICATOR)) return kRegional;
    if (u_hasBinaryProperty(cp, UCHAR_EMOJI_MODIFIER)) return kModifier;
    if (u_hasBinaryProperty(cp, UCHAR_EXTENDED_PICTOGRAPHIC)) return kPict;
    if (width == 0 && cp >= 0xA0) return kExtend;
    return kOther;
}

// width (2 bits), kind (3 bits), and whether U+FE0F makes it an emoji two columns wide.
unsigned value_of(UChar32 cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return 1;
    const unsigned width = width_of(cp);
    const unsigned kind = kind_of(cp, width);
    const unsigned emoji = u_hasBinaryProperty(cp, UCHAR_EMOJI) ? 1 : 0;
    return width | kind << 2 | emoji << 5;
}

struct Run {
    std::uint32_t first, last, value;
};

// Runs of code points whose value is not that of plain text (width 1, no kind).
std::vector<Run> runs() {
    std::vector<Run> out;
    for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
        const unsigned v = value_of(cp);
        if (v == 1) continue;
        if (!out.empty() && out.back().last + 1 == static_cast<std::uint32_t>(cp) &&
            out.back().value == v)
            out.back().last = static_cast<std::uint32_t>(cp);
        else
            out.push_back({static_cast<std::uint32_t>(cp), static_cast<std::uint32_t>(cp), v});
    }
    return out;
}

void print_runs(const std::vector<Run>& list, const char* open, const char* close) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i % 4 == 0) std::printf("    ");
        std::printf("%s0x%04X, 0x%04X, %u%s,", open, list[i].first, list[i].last, list[i].value,
                    close);
        std::printf(i % 4 == 3 || i + 1 == list.size() ? "\n" : " ");
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool js = argc > 1 && std::strcmp(argv[1], "js") == 0;
    if (argc < 2 || (!js && std::strcmp(argv[1], "cpp") != 0)) {
        std::fprintf(stderr, "usage: qv_cell_widths cpp|js\n");
        return 2;
    }
    const auto list = runs();
    const char* head = "Written by qv_cell_widths (tools/cell_widths.cpp) from Unicode";
    if (js) {
        std::printf("// %s %s; do not edit.\n", head, U_UNICODE_VERSION);
        std::printf(
            "// [first, last, value]: width (bits 0-1), kind (2-4), emoji (5); all else is 1.\n");
        std::printf("export const UNICODE_VERSION = '%s';\n", U_UNICODE_VERSION);
        std::printf("// prettier-ignore\nexport const CELL_RUNS = [\n");
        print_runs(list, "[", "]");
        std::printf("];\n");
    } else {
        std::printf("// %s %s; do not edit.\n", head, U_UNICODE_VERSION);
        std::printf(
            "// {first, last, value}: width (bits 0-1), kind (2-4), emoji (5); all else is 1.\n");
        std::printf("// clang-format off\n");
        std::printf("constexpr CellRun kCellRuns[] = {\n");
        print_runs(list, "{", "}");
        std::printf("};\n// clang-format on\n");
    }
    return 0;
}
