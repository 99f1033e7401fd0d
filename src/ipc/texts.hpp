#pragma once

// The bridge's own texts that more than one request builds, byte for byte. Names of terminals,
// notes and roles take the texts of the libraries that own them.

#include <string>
#include <string_view>

namespace qv::texts {

// A terminal already has its share of requests served, or the connection was pushed out by
// newer ones before its line had come.
inline constexpr const char* kTooManyConnections = "too many connections";

// An ask types its prompt as one line and sends it with one carriage return.
inline constexpr const char* kPromptHoldsLineBreak =
    "prompt holds a line break: an ask types one line; nothing was typed";

inline std::string not_connected_to(std::string_view name) {
    return std::string("not connected to '").append(name).append("'");
}
// An ask waited at a terminal that meanwhile ended and started again under its id: its prompt
// was meant for the process that ended.
inline std::string started_again_while_waiting(std::string_view name) {
    return std::string("'").append(name).append(
        "' started again while the ask waited; nothing was typed");
}
// An ask's prompt went to a process that ended, or was replaced by another start under its id,
// before the ask saw its answer.
inline std::string ended_while_watching(std::string_view name) {
    return std::string("'").append(name).append("' ended while the ask watched for its answer");
}
inline std::string started_again_while_watching(std::string_view name) {
    return std::string("'").append(name).append(
        "' started again while the ask watched for its answer");
}
inline std::string no_terminal_or_note_named(std::string_view name) {
    return std::string("no terminal or note named '").append(name).append("'");
}

} // namespace qv::texts
