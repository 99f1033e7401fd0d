// The screen model's hot paths take shortcuts: whole control sequences read in one go, the
// width table read without a call, rows kept above packed a word a cell. Each must give what
// the long way gives, on the cases where the two could part.
#include <terminal/cell_width.hpp>
#include <terminal/reflow.hpp>
#include <terminal/screen.hpp>
#include <terminal/screen_parser.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;

namespace {

// Every dispatch as text: its identity and each parameter with its sub-parameters. Text is
// joined up to the next control or sequence, however the reads split it.
class Recorder final : public ParserHandler {
public:
    std::string log() {
        flush();
        return m_log;
    }
    void print_ascii(const char* text, std::size_t n) override { m_text.append(text, n); }
    void print(const char32_t* text, std::size_t n) override {
        for (std::size_t i = 0; i < n; ++i)
            m_text += "<" + std::to_string(text[i]) + ">";
    }
    void execute(char32_t c) override { add("x:" + std::to_string(c)); }
    void csi_dispatch(std::uint32_t ident, const CsiParams& p) override {
        std::string line = "c:" + std::to_string(ident);
        for (int i = 0; i < p.size(); ++i) {
            line += " " + std::to_string(p[i]);
            for (int k = 0; k < p.sub_count(i); ++k)
                line += ":" + std::to_string(p.sub(i, k));
        }
        add(line);
    }
    void esc_dispatch(std::uint32_t ident) override { add("e:" + std::to_string(ident)); }

private:
    void flush() {
        if (!m_text.empty()) m_log += "p:" + m_text + "\n";
        m_text.clear();
    }
    void add(const std::string& line) {
        flush();
        m_log += line + "\n";
    }
    std::string m_log;
    std::string m_text;
};

std::string parsed_whole(const std::string& bytes) {
    VtParser parser;
    Recorder r;
    parser.feed(bytes, r);
    return r.log();
}

// One byte a read: no sequence is ever whole in a read, so every byte goes step by step.
std::string parsed_bytewise(const std::string& bytes) {
    VtParser parser;
    Recorder r;
    for (char c : bytes)
        parser.feed(std::string_view(&c, 1), r);
    return r.log();
}

TEST(ScreenShortcuts, ControlSequencesReadWholeAsStepByStep) {
    const std::string many(40, ';');
    const char* cases[] = {
        "\x1b[m",
        "\x1b[31mred\x1b[0m",
        "\x1b[38;5;208m*\x1b[39m",
        "\x1b[1;2;3;4H",
        "\x1b[;;5r",
        "\x1b[99999999999999m",        // a value stops at 2^31-1
        "\x1b[2147483647;2147483648H", // and at the limit
        "\x1b[38:2::10:20:30m",        // sub-parameters: the long way
        "\x1b[?1049h\x1b[?25l",
        "\x1b[1 q",
        "\x1b[5\x7f;6H", // DEL inside: ignored
        "\x1b[5\x08;6H", // a control inside: executed, the sequence goes on
        "\x1b]0;title\x1b\\\x1b[2J",
        "\x1bP1$r\x1b\\\x1b[K",
        "ab\x1b[3Dc",
        "\x1b[12",
    };
    for (const char* c : cases)
        EXPECT_EQ(parsed_whole(c), parsed_bytewise(c)) << "case " << testing::PrintToString(c);
    const std::string beyond = "\x1b[1" + many + "7m\x1b[" + many + "H";
    EXPECT_EQ(parsed_whole(beyond), parsed_bytewise(beyond));
}

// Kind-0 entries (no joining kind) are read inline; they must be what char_properties gives
// after anything at all.
TEST(ScreenShortcuts, PlainWidthEntriesAreWhatCharPropertiesGives) {
    std::vector<std::uint32_t> before = {0};
    auto after = [&](std::u32string text) {
        std::uint32_t p = 0;
        for (char32_t c : text)
            p = char_properties(c, p);
        before.push_back(p);
    };
    after(U"a");
    after(U"\u65E5");           // wide
    after(U"\U0001F44D");       // emoji, a skin tone may follow
    after(U"\u261D");           // a text-default modifier base
    after(U"\U0001F468\u200D"); // after a joiner in an emoji sequence
    after(U"\U0001F1E9");       // a lone regional indicator
    after(U"e\u0301");          // a mark joined
    const unsigned char* entries = first_plane_entries();
    int plain = 0;
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        if (!is_plain_entry(entries[cp])) continue;
        ++plain;
        for (std::uint32_t b : before)
            ASSERT_EQ(plain_properties(entries[cp]), char_properties(cp, b))
                << std::hex << "U+" << static_cast<std::uint32_t>(cp) << " after " << b;
    }
    EXPECT_GT(plain, 60000);                  // the shortcut is the common case
    for (char32_t cp = 0x20; cp < 0x7F; ++cp) // the ASCII path takes every entry as plain
        EXPECT_TRUE(is_plain_entry(entries[cp])) << static_cast<char>(cp);
}

// A cell as the grid reads it: characters up to the 0 that ends them.
std::string describe(const Cell& c) {
    std::string out;
    for (int k = 0; k < kMaxCellChars && c.chars[k]; ++k)
        out += std::to_string(c.chars[k]) + ",";
    out += " w" + std::to_string(c.width()) + (c.wide_continuation ? " half" : "");
    out += " fg" + std::to_string(static_cast<int>(c.fg.kind)) + "/" + std::to_string(c.fg.index) +
           "/" + std::to_string(c.fg.r) + "." + std::to_string(c.fg.g) + "." +
           std::to_string(c.fg.b);
    return out;
}

TEST(ScreenShortcuts, KeptRowsComeBackAsTheyWere) {
    const CellColor red{CellColor::Kind::Indexed, 1};
    const CellColor rgb{CellColor::Kind::Rgb, 0, 10, 20, 30};
    auto narrow = [](char32_t c, CellColor fg = {}) {
        Cell cell;
        cell.chars[0] = c;
        cell.fg = fg;
        return cell;
    };
    auto wide = [](char32_t c, CellColor fg = {}) {
        Cell cell;
        cell.chars[0] = c;
        cell.fg = fg;
        cell.set_width(2);
        return cell;
    };
    auto half = [](CellColor fg = {}) {
        Cell cell;
        cell.wide_continuation = true;
        cell.set_width(0);
        cell.fg = fg;
        return cell;
    };
    Cell cluster = narrow(U'e', red);
    cluster.chars[1] = 0x301;
    Cell mark = narrow(0x301);
    mark.set_width(0);
    const std::vector<std::vector<Cell>> rows = {
        {narrow('a'), narrow('b'), narrow(' '), narrow('c')},
        {narrow('a', red), narrow('b', red), narrow('c', rgb), narrow('d'), narrow('e', red)},
        {wide(0x65E5, red), half(), narrow('x', red), wide(0x8A9E), half()},
        {wide(0x65E5), half(red), narrow('x')}, // a coloured right half is its own word
        {narrow('a', red), wide(0x65E5, red), half(), wide(0x8A9E, red), half(red)},
        {narrow('a'), wide(0x65E5, rgb)}, // a left half cut off at the row's end
        {half(), narrow('a')},            // a right half without its left
        {cluster, mark, narrow('z', rgb)},
        {narrow('a'), Cell{}, Cell{}, narrow(0, red)}, // a blank cell with a colour ends it
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        ScreenRow row;
        row.cells = rows[r];
        row.cells.resize(8);
        row.used = static_cast<int>(rows[r].size());
        row.continued = r % 2 == 1;
        KeptRow kept;
        keep_row(row, kept);
        const ScreenRow back = unpack_row(kept, 8);
        EXPECT_EQ(back.continued, row.continued) << "row " << r;
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(describe(back.cells[i]), describe(row.cells[i]))
                << "row " << r << " cell " << i;
    }
}

} // namespace
