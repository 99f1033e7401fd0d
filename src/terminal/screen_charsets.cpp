// The character sets of ESC ( and its kin, as the page's emulator translates them.
#include <terminal/screen_grid.hpp>

#include <initializer_list>
#include <utility>

namespace qv {

namespace {

using Pairs = std::initializer_list<std::pair<char, char32_t>>;

// Builds each table at compile time by writing every replacement at its byte's index. The cast
// through unsigned char keeps the index non-negative whatever char's signedness. Every byte not
// listed stays 0.
constexpr Charset make(Pairs pairs) {
    Charset c{};
    for (const auto& [from, to] : pairs)
        c.map[static_cast<unsigned char>(from)] = to;
    return c;
}

// DEC special graphics: line drawing and the symbols beside it.
constexpr Charset kDecGraphics = make({
    {'`', U'\u25c6'}, {'a', U'\u2592'}, {'b', U'\u2409'}, {'c', U'\u240c'}, {'d', U'\u240d'},
    {'e', U'\u240a'}, {'f', U'\u00b0'}, {'g', U'\u00b1'}, {'h', U'\u2424'}, {'i', U'\u240b'},
    {'j', U'\u2518'}, {'k', U'\u2510'}, {'l', U'\u250c'}, {'m', U'\u2514'}, {'n', U'\u253c'},
    {'o', U'\u23ba'}, {'p', U'\u23bb'}, {'q', U'\u2500'}, {'r', U'\u23bc'}, {'s', U'\u23bd'},
    {'t', U'\u251c'}, {'u', U'\u2524'}, {'v', U'\u2534'}, {'w', U'\u252c'}, {'x', U'\u2502'},
    {'y', U'\u2264'}, {'z', U'\u2265'}, {'{', U'\u03c0'}, {'|', U'\u2260'}, {'}', U'\u00a3'},
    {'~', U'\u00b7'},
});
// The smallest table, where only '#' is replaced; charset_for gives it for the final A.
constexpr Charset kUk = make({{'#', U'£'}});
// Dutch "ij" is one character on the page's table; it prints the first.
constexpr Charset kDutch = make({{'#', U'£'},
                                 {'@', U'¾'},
                                 {'[', U'i'},
                                 {'\\', U'½'},
                                 {']', U'|'},
                                 {'{', U'¨'},
                                 {'|', U'f'},
                                 {'}', U'¼'},
                                 {'~', U'´'}});
// Finnish, reached by C or 5. Swedish (below) has the same nine replacements and also replaces
// '@'.
constexpr Charset kFinnish = make({{'[', U'Ä'},
                                   {'\\', U'Ö'},
                                   {']', U'Å'},
                                   {'^', U'Ü'},
                                   {'`', U'é'},
                                   {'{', U'ä'},
                                   {'|', U'ö'},
                                   {'}', U'å'},
                                   {'~', U'ü'}});
// French, reached by R. Italian below replaces the same bytes plus '`', several of them with other
// characters.
constexpr Charset kFrench = make({{'#', U'£'},
                                  {'@', U'à'},
                                  {'[', U'°'},
                                  {'\\', U'ç'},
                                  {']', U'§'},
                                  {'{', U'é'},
                                  {'|', U'ù'},
                                  {'}', U'è'},
                                  {'~', U'¨'}});
// French Canadian, reached by Q. Unlike French it has no '#' entry, so '#' stays 0 like any
// unlisted byte.
constexpr Charset kFrenchCanadian = make({{'@', U'à'},
                                          {'[', U'â'},
                                          {'\\', U'ç'},
                                          {']', U'ê'},
                                          {'^', U'î'},
                                          {'`', U'ô'},
                                          {'{', U'é'},
                                          {'|', U'ù'},
                                          {'}', U'è'},
                                          {'~', U'û'}});
// German, reached by K, has eight entries and none for '#', '^' or '`'.
constexpr Charset kGerman = make({{'@', U'§'},
                                  {'[', U'Ä'},
                                  {'\\', U'Ö'},
                                  {']', U'Ü'},
                                  {'{', U'ä'},
                                  {'|', U'ö'},
                                  {'}', U'ü'},
                                  {'~', U'ß'}});
constexpr Charset kItalian = make({{'#', U'£'},
                                   {'@', U'§'},
                                   {'[', U'°'},
                                   {'\\', U'ç'},
                                   {']', U'é'},
                                   {'`', U'ù'},
                                   {'{', U'à'},
                                   {'|', U'ò'},
                                   {'}', U'è'},
                                   {'~', U'ì'}});
constexpr Charset kNorwegian = make({{'@', U'Ä'},
                                     {'[', U'Æ'},
                                     {'\\', U'Ø'},
                                     {']', U'Å'},
                                     {'^', U'Ü'},
                                     {'`', U'ä'},
                                     {'{', U'æ'},
                                     {'|', U'ø'},
                                     {'}', U'å'},
                                     {'~', U'ü'}});
// Spanish, reached by Z, has eight entries, and '^', '`' and '~' are not among them.
constexpr Charset kSpanish = make({{'#', U'£'},
                                   {'@', U'§'},
                                   {'[', U'¡'},
                                   {'\\', U'Ñ'},
                                   {']', U'¿'},
                                   {'{', U'°'},
                                   {'|', U'ñ'},
                                   {'}', U'ç'}});
constexpr Charset kSwedish = make({{'@', U'É'},
                                   {'[', U'Ä'},
                                   {'\\', U'Ö'},
                                   {']', U'Å'},
                                   {'^', U'Ü'},
                                   {'`', U'é'},
                                   {'{', U'ä'},
                                   {'|', U'ö'},
                                   {'}', U'å'},
                                   {'~', U'ü'}});
// Swiss, reached by '=', has twelve entries, the most of the national tables, and is the only one
// that replaces '_'.
constexpr Charset kSwiss = make({{'#', U'ù'},
                                 {'@', U'à'},
                                 {'[', U'é'},
                                 {'\\', U'ç'},
                                 {']', U'ê'},
                                 {'^', U'î'},
                                 {'_', U'è'},
                                 {'`', U'ô'},
                                 {'{', U'ä'},
                                 {'|', U'ö'},
                                 {'}', U'ü'},
                                 {'~', U'û'}});

} // namespace

// The known flag lets a caller tell the ASCII designation (known, nullptr) from an unknown final
// (not known, nullptr). esc_dispatch clears the slot for the first and ignores the second.
const Charset* charset_for(char32_t final, bool& known) {
    // Set first and cleared only by default, so every listed final reports known, B included.
    known = true;
    switch (final) {
    case '0':
        return &kDecGraphics;
    case 'A':
        return &kUk;
    case 'B':
        // B designates ASCII, which has no table; nullptr is also what mode 2 and ESC % put in a
        // slot.
        return nullptr;
    case '4':
        return &kDutch;
    case 'C':
    // Three sets have two finals each, both returning the same table: C and 5 (Finnish), E and 6
    // (Norwegian), and H and 7 (Swedish).
    case '5':
        return &kFinnish;
    case 'R':
        return &kFrench;
    case 'Q':
        return &kFrenchCanadian;
    case 'K':
        return &kGerman;
    case 'Y':
        return &kItalian;
    case 'E':
    case '6':
        return &kNorwegian;
    case 'Z':
        return &kSpanish;
    case 'H':
    case '7':
        return &kSwedish;
    case '=':
        return &kSwiss;
    default:
        // Any other final, such as 'X', is unknown, and esc_dispatch then ignores the designation.
        known = false;
        return nullptr;
    }
}

} // namespace qv
