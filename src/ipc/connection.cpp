#include <ipc/connection.hpp>

#include <core/utf8.hpp>
#include <ipc/ipc_server.hpp>

#include <unistd.h>

namespace qv {

IpcRequest make_ipc_request(const json& body) {
    return IpcRequest{body,
                      wire::text_field(body, wire::kCommand),
                      wire::text_field(body, wire::kToken),
                      wire::text_field(body, wire::kTerminalId),
                      wire::text_field(body, "target"),
                      wire::text_field(body, "prompt")};
}

std::string reply_for_request_line(const std::string& line, ServerContext& context) {
    if (!is_valid_utf8(line)) return {};
    // A byte-order mark is no JSON; the parser would skip it silently.
    bool bom = line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0;
    json body = bom ? json(json::value_t::discarded) : json::parse(line, nullptr, false);
    if (body.is_discarded()) return wire::encode_line(wire::error_reply("bad request"));

    IpcRequest request = make_ipc_request(body);
    if (!context.server->token_matches(request.terminal_id, request.token)) {
        return wire::encode_line(wire::error_reply("unauthorized"));
    }
    return wire::encode_line(dispatch_ipc_request(request, context));
}

void handle_ipc_connection(int fd, ServerContext& context) noexcept {
    try {
        auto line = wire::read_line(fd, wire::kMaxRequestBytes);
        if (!line.error) {
            std::string reply = reply_for_request_line(line.bytes, context);
            // A client that has gone is no error of ours: the outcome is ignored.
            if (!reply.empty()) (void)wire::send_all(fd, reply);
        }
    } catch (...) {
        // A failing handler ends this connection without a reply, and nothing else.
    }
    // The reply stays readable in the client's queue after close: a Unix socket keeps
    // delivered bytes, so no flush is needed before closing.
    ::close(fd);
}

} // namespace qv
