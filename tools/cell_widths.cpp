// Writes the one table of character widths and cluster kinds that both the page's emulator and
// the back end's screen model count columns by, from ICU's Unicode data and the East Asian
// widths of the npm package get-east-asian-width (what the agents' width library counts by; it
// follows each new Unicode, so an emoji newer than the ICU we link is two columns too):
//   qv_cell_widths cpp EAW   the C++ table (src/terminal/cell_width_table.inc)
//   qv_cell_widths js EAW    the page's module (frontend/src/lib/nodes/cell-width-data.js)
// EAW is the package's folder (frontend/node_modules/get-east-asian-width). A test writes both
// again and compares them with the files in the tree.
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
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

struct Range {
    std::uint32_t first, last;
};

// The package's wide and fullwidth code points, and its version for the tables' first line.
struct EastAsian {
    std::vector<Range> wide;
    std::string version;
    // `wide` sorted by first code point.
    bool is_wide(UChar32 cp) const {
        const auto c = static_cast<std::uint32_t>(cp);
        const auto it =
            std::upper_bound(wide.begin(), wide.end(), c,
                             [](std::uint32_t v, const Range& r) { return v < r.first; });
        return it != wide.begin() && c <= std::prev(it)->last;
    }
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `export const NAME = [first, last, first, last, ...];` as the package's lookup-data.js has it.
bool read_ranges(const std::string& text, const char* name, std::vector<Range>& out) {
    const auto at = text.find(std::string("const ") + name + " = [");
    if (at == std::string::npos) return false;
    const auto end = text.find(']', at);
    std::vector<std::uint32_t> numbers;
    for (auto i = text.find('[', at) + 1; i < end;) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        char* stop = nullptr;
        numbers.push_back(static_cast<std::uint32_t>(std::strtoul(text.c_str() + i, &stop, 10)));
        i = static_cast<std::size_t>(stop - text.c_str());
    }
    if (numbers.empty() || numbers.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < numbers.size(); i += 2)
        out.push_back({numbers[i], numbers[i + 1]});
    return true;
}

bool load_east_asian(const std::string& folder, EastAsian& out) {
    const std::string data = read_file(folder + "/lookup-data.js");
    if (!read_ranges(data, "wideRanges", out.wide) ||
        !read_ranges(data, "fullwidthRanges", out.wide))
        return false;
    std::sort(out.wide.begin(), out.wide.end(),
              [](const Range& a, const Range& b) { return a.first < b.first; });
    const std::string manifest = read_file(folder + "/package.json");
    const auto key = manifest.find("\"version\"");
    const auto open = manifest.find('"', manifest.find(':', key));
    const auto close = manifest.find('"', open + 1);
    if (key == std::string::npos || open == std::string::npos || close == std::string::npos)
        return false;
    out.version = manifest.substr(open + 1, close - open - 1);
    return true;
}

unsigned width_of(UChar32 cp, const EastAsian& east_asian) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
    // Nothing to show (a soft hyphen, fillers, unassigned ignorables), as the agents count
    // them; a choseong filler starts a Hangul syllable block, two columns with its vowel.
    if (cp != 0x115F && u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return 0;
    const auto gc = u_charType(cp);
    if (gc == U_NON_SPACING_MARK || gc == U_ENCLOSING_MARK || gc == U_FORMAT_CHAR) return 0;
    const auto gcb = u_getIntPropertyValue(cp, UCHAR_GRAPHEME_CLUSTER_BREAK);
    if (gcb == U_GCB_V || gcb == U_GCB_T) return 0; // Hangul vowels and finals join the initial
    if (cp == 0x200B) return 0;
    if (east_asian.is_wide(cp)) return 2;
    // A regional indicator alone shows as a letter in a box, as wide as the flag two make.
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

// width (2 bits), kind (3 bits), whether U+FE0F makes it an emoji two columns wide, and
// whether a skin tone after it joins it.
unsigned value_of(UChar32 cp, const EastAsian& east_asian) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return 1;
    const unsigned width = width_of(cp, east_asian);
    const unsigned kind = kind_of(cp, width);
    const unsigned emoji = u_hasBinaryProperty(cp, UCHAR_EMOJI) ? 1 : 0;
    const unsigned base = u_hasBinaryProperty(cp, UCHAR_EMOJI_MODIFIER_BASE) ? 1 : 0;
    return width | kind << 2 | emoji << 5 | base << 6;
}

struct Run {
    std::uint32_t first, last, value;
};

// Runs of code points whose value is not that of plain text (width 1, no kind).
std::vector<Run> runs(const EastAsian& east_asian) {
    std::vector<Run> out;
    for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
        const unsigned v = value_of(cp, east_asian);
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
    if (argc != 3 || (!js && std::strcmp(argv[1], "cpp") != 0)) {
        std::fprintf(stderr, "usage: qv_cell_widths cpp|js GET_EAST_ASIAN_WIDTH_FOLDER\n");
        return 2;
    }
    EastAsian east_asian;
    if (!load_east_asian(argv[2], east_asian)) {
        std::fprintf(stderr, "qv_cell_widths: no East Asian widths in %s\n", argv[2]);
        return 1;
    }
    const auto list = runs(east_asian);
    const std::string from = std::string("Unicode ") + U_UNICODE_VERSION +
                             " and get-east-asian-width " + east_asian.version;
    const char* head = "Written by qv_cell_widths (tools/cell_widths.cpp) from";
    const char* layout =
        "width (bits 0-1), kind (2-4), emoji (5), modifier base (6); all else is 1";
    if (js) {
        std::printf("// %s %s; do not edit.\n", head, from.c_str());
        std::printf("// [first, last, value]: %s.\n", layout);
        std::printf("export const UNICODE_VERSION = '%s';\n", U_UNICODE_VERSION);
        std::printf("// prettier-ignore\nexport const CELL_RUNS = [\n");
        print_runs(list, "[", "]");
        std::printf("];\n");
    } else {
        std::printf("// %s %s; do not edit.\n", head, from.c_str());
        std::printf("// {first, last, value}: %s.\n", layout);
        std::printf("// clang-format off\n");
        std::printf("constexpr CellRun kCellRuns[] = {\n");
        print_runs(list, "{", "}");
        std::printf("};\n// clang-format on\n");
    }
    return 0;
}
