#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qv::cli {

// What a printer writes: the result lines for standard output and, for an ask whose target
// awaits input, the hint for standard error.
struct Printed {
    std::string out;
    std::string err;
};

// Prints a successful reply's "result" by the command (and sub-command) in `args`, the words
// after the program name. Reads the result leniently: a missing or mistyped member never stops
// the printing.
Printed print_result(const std::vector<std::string>& args, const nlohmann::json& result);

// The member "name" of `v` when it is a text, else "?".
std::string name_of(const nlohmann::json& v);

// True when `s` (valid UTF-8) holds a character that is not Unicode white space.
bool has_non_white_space(const std::string& s);

} // namespace qv::cli
