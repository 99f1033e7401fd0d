#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// What a printer writes: the result lines for standard output and, for an ask whose target
// awaits input, the hint for standard error.
struct Printed {
    std::string out;
    std::string err;
    // `out` is a note's text exactly as stored, for a reader that is no terminal (a file or
    // a pipe): written unchanged, so that what is read can be written back as it was.
    bool out_as_stored = false;
};

// Where standard output goes: a terminal sees other parties' texts escaped.
enum class Reader { Terminal, Other };

// Prints a successful reply's "result" by the command (and sub-command) in `args`, the words
// after the program name. Reads the result leniently: a missing or mistyped member never stops
// the printing.
Printed print_result(const std::vector<std::string>& args, const nlohmann::json& result,
                     Reader reader);

// The member "name" of `v` when it is a text, else "?".
std::string name_of(const nlohmann::json& v);

// `s` with every control character written out visibly, so that a name or text from another
// party cannot retitle the window, clear the screen or start a line of its own in whoever
// reads it: \a \b \t \n \v \f \r \e by name, other C0 characters and DEL as \x7f, C1
// characters as \u009b, and bytes that are not UTF-8 as \xff. Everything else stays as it is.
std::string visible_line(std::string_view s);

// The same for a text of several lines (a note, a role's prompt, a peer's screen): its line
// feeds and tabs, and a carriage return right before a line feed, are its layout and stay.
std::string visible_text(std::string_view s);

// True when `s` (valid UTF-8) holds a character that is not Unicode white space.
bool has_non_white_space(const std::string& s);

} // namespace qv::cli
