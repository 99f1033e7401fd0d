/*
 * Builds the onboarding text for an agent by filling kOnboardTemplate with its terminal id and the
 * peers it can reach. onboarding_text reads the id, socket and token from the environment and,
 * when a socket is set, sends a "list" request. Only the result of a reply whose "ok" is true
 * reaches onboarding_peer_lines; any failure leaves that result null, which gives the "none yet"
 * line. fill_onboarding then places the id and the peer lines into the template.
 */
#include "onboard.hpp"

#include "printers.hpp"
#include "send_request.hpp"
#include "texts.hpp"

#include <core/utf8.hpp>

#include <cstdlib>

namespace qv::cli {
namespace {

using nlohmann::json;

std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    // Unset, empty or non-UTF-8 values all give the fallback.
    if (!v || !*v || !is_valid_utf8(v)) return fallback;
    return v;
}

} // namespace

std::string onboarding_peer_lines(const json& result) {
    std::string lines;
    auto add = [&](const std::string& line) {
        if (!lines.empty()) lines += '\n';
        lines += line;
    };
    // Every agent is listed, but a note is listed only when its "connected" is boolean true; a
    // null or non-object result adds no lines.
    if (result.is_object()) {
        auto agents = result.find("agents");
        if (agents != result.end() && agents->is_array()) {
            for (const auto& a : *agents)
                add("  - \"" + visible_line(name_of(a)) + "\" (terminal)");
        }
        auto notes = result.find("notes");
        if (notes != result.end() && notes->is_array()) {
            for (const auto& n : *notes) {
                auto c = n.is_object() ? n.find("connected") : n.end();
                if (n.is_object() && c != n.end() && c->is_boolean() && c->get<bool>()) {
                    add("  - \"" + visible_line(name_of(n)) + "\" (note)");
                }
            }
        }
    }
    if (lines.empty()) {
        lines = "  (none yet \u2014 you are not roped to anyone. Ask the user to connect you, or "
                "'quorvane recruit' a teammate.)";
    }
    return lines;
}

std::string fill_onboarding(const std::string& terminal_id, const std::string& peers) {
    // Filled by position, so a "{}" inside the id or a peer's name stays as it is.
    std::string_view t = kOnboardTemplate;
    // The id takes the place of the first "{}" and the peer lines the place of the second; the
    // peers are inserted as given, because each line was already escaped by onboarding_peer_lines.
    auto first = t.find("{}");
    auto second = t.find("{}", first + 2);
    std::string out(t.substr(0, first));
    out += visible_line(terminal_id);
    out += t.substr(first + 2, second - first - 2);
    out += peers;
    out += t.substr(second + 2);
    return out;
}

std::string onboarding_text() {
    std::string terminal_id = env_or("QUORVANE_TERMINAL_ID", "this terminal");
    json result; // null: no peers
    std::string socket = env_or("QUORVANE_SOCKET", "");
    if (!socket.empty()) {
        json req{{"command", "list"},
                 {"terminalId", terminal_id},
                 {"token", env_or("QUORVANE_TOKEN", "")}};
        auto sent = send_request(socket, req);
        if (auto* reply = std::get_if<json>(&sent)) {
            auto ok = reply->is_object() ? reply->find("ok") : reply->end();
            // A reply without "result" leaves result null, which means no peers.
            if (reply->is_object() && ok != reply->end() && ok->is_boolean() && ok->get<bool>()) {
                auto r = reply->find("result");
                if (r != reply->end()) result = *r;
            }
        }
    }
    return fill_onboarding(terminal_id, onboarding_peer_lines(result));
}

} // namespace qv::cli
