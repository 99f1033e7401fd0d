#pragma once

// The terminal library's own texts, byte for byte.

#include <string>
#include <string_view>

namespace qv::texts {

inline constexpr const char* kNoTerminalNamed = "no terminal named '"; // + name + "'"

inline std::string no_terminal_named(std::string_view name) {
    return std::string(kNoTerminalNamed).append(name).append("'");
}

} // namespace qv::texts
