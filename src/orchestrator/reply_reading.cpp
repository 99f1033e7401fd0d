#include <orchestrator/reply_reading.hpp>

#include <core/utf8.hpp>

namespace qv {

std::string error_body_excerpt(std::string_view raw) {
    constexpr std::size_t kLimit = 500;
    // Read as text first, so the cut below always lands in well-formed UTF-8.
    std::string body = to_valid_utf8(raw);
    if (body.size() <= kLimit) return body;
    std::size_t cut = kLimit;
    // Back off continuation bytes so the cut never splits a character.
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80)
        --cut;
    body.resize(cut);
    return body + "…";
}

Result<json> send_for_json(HttpClient& http, const HttpRequest& request,
                           const ProviderErrorTexts& texts) {
    auto response = http.send(request);
    if (!response.ok()) return err(texts.no_reply + response.error());
    if (response->status >= 400)
        return err(texts.bad_status + std::to_string(response->status) + ": " +
                   error_body_excerpt(response->body));
    auto body = parse_json_bounded(response->body);
    if (!body.ok()) return err(texts.unreadable + body.error());
    return body;
}

} // namespace qv
