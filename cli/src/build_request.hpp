#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::cli {

// A call that ends with status 1 before anything is sent: its text for standard error and,
// after an unrecognised command, the help text for standard output.
struct UsageError {
    std::string message;
    bool then_help = false;
};
using BuildOutcome = std::variant<nlohmann::json, UsageError>;

// The request for the words `args` (command word first), or the usage error that ends the call.
// `token` and `terminal_id` go into every request.
BuildOutcome build_request(const std::vector<std::string>& args, const std::string& token,
                           const std::string& terminal_id);

// The request of the "role" command.
BuildOutcome build_role_request(const std::vector<std::string>& args, const std::string& token,
                                const std::string& terminal_id);

// The value of "--offset" or "--limit": a run of decimal digits with an optional leading "+"
// that fits 64 bits, or the usage error naming `flag`.
std::variant<std::uint64_t, UsageError> parse_count_flag(const std::string* value,
                                                         const std::string& flag);

// Note content from standard input: none for a console or for no bytes at all, else the text
// as read; a failed read (or input that is not UTF-8) is a usage error.
std::variant<std::optional<std::string>, UsageError> read_stdin_content();

} // namespace qv::cli
