#pragma once

#include <core/json.hpp>
#include <core/result.hpp>
#include <orchestrator/http_client.hpp>

#include <string>
#include <string_view>

namespace qv {

// At most 500 bytes of an error reply's body, cut at a character boundary and marked with "…"
// when cut; ill-formed UTF-8 is replaced so the text can go to the user.
std::string error_body_excerpt(std::string_view body);

// The leading words of a provider's three failure texts.
struct ProviderErrorTexts {
    const char* no_reply;   // + the HTTP client's error
    const char* bad_status; // + status + ": " + body excerpt
    const char* unreadable; // + the parser's error
};

// Sends the request; a reply below 400 with a JSON body is the value, every other outcome the
// provider's failure text.
Result<json> send_for_json(HttpClient& http, const HttpRequest& request,
                           const ProviderErrorTexts& texts);

} // namespace qv
