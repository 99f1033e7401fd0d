#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace qv::cli {

// The reply as a JSON value, or the error text of a failed exchange.
struct SendFailure {
    std::string text;
};
using SendOutcome = std::variant<nlohmann::json, SendFailure>;

// One request over one connection to the bridge socket named `socket_name`: the compact request
// line out, one reply line back, parsed. Blocks without a time limit (an ask may take minutes).
SendOutcome send_request(std::string_view socket_name, const nlohmann::json& request);

// "bad response: " and the parser's message.
std::string bad_response_error(std::string_view parser_message);

} // namespace qv::cli
