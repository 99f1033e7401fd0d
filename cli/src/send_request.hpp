#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace qv::cli {

// The reply as a JSON value, or the error text of a failed exchange.
struct SendFailure {
    std::string text;
};
using SendOutcome = std::variant<nlohmann::json, SendFailure>;

// How long a request the bridge refuses as busy (wire::kBridgeBusy) is sent again, with pauses
// that double, before that refusal is the reply.
inline constexpr std::chrono::seconds kBusyRetryTime{5};

// One request over one connection to the bridge socket named `socket_name`: the compact request
// line out, one reply line back, parsed; a "bridge busy" reply is tried again for
// kBusyRetryTime. Blocks without a time limit (an ask may take minutes). A reply that the
// server wrote before it stopped reading counts even when the request could not be sent whole.
SendOutcome send_request(std::string_view socket_name, const nlohmann::json& request);

// The same for a request already in its wire form (wire::encode_line).
SendOutcome send_request_line(std::string_view socket_name, std::string_view line);

// "bad response: " and the parser's message.
std::string bad_response_error(std::string_view parser_message);

// The program ended, or dropped the connection, before its reply line was whole: an empty or
// cut-off reply says nothing a parser's message would make clear.
inline constexpr std::string_view kClosedBeforeAnswer =
    "Quorvane closed the connection before it answered";

// Why a request line of `size` bytes is not sent: the server reads no more than
// wire::kMaxRequestBytes of a line, so a longer one could never be served.
std::string request_too_large_error(std::size_t size);

} // namespace qv::cli
