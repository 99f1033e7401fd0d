#include <ipc/handler.hpp>

#include <array>
#include <string_view>

namespace qv {
namespace {

json debug_reply(const IpcRequest& request, ServerContext&) {
    return wire::ok_reply(json{{"connection", "OK"}, {"terminalId", request.terminal_id}});
}

// A single ask, or a batch when "batch" is an object; a "batch" of another type is ignored.
json ask(const IpcRequest& request, ServerContext& context) {
    auto batch = request.body.find("batch");
    if (batch != request.body.end() && batch->is_object()) return ipc_ask_batch(request, context);
    return ipc_ask(request, context);
}

json role(const IpcRequest& request, ServerContext& context) {
    return request.text("sub") == "assign" ? ipc_role_assign(request, context)
                                           : ipc_role(request, context);
}

// The sub-commands of a command that change nothing; "*": every one.
using Reads = std::array<std::string_view, 2>;
constexpr Reads kAll = {"*", ""};
constexpr Reads kNone = {"", ""};

struct Route {
    std::string_view command;
    IpcHandler handler;
    // Sending one of these again does no harm, so the bridge may refuse it "bridge busy" even
    // after it was served, and the tool sends it again.
    Reads reads;
};

// Commands compared byte for byte.
constexpr Route kRoutes[] = {
    {"debug", debug_reply, kAll},
    {"ask", ask, kNone},
    {"list", ipc_list, kAll},
    {"check", ipc_check, kAll},
    {"note", ipc_note, {"list", "read"}},
    {"preset", ipc_preset, kAll},
    {"connect", ipc_connect, kNone},
    {"dismiss", ipc_dismiss, kNone},
    {"recruit", ipc_recruit, kNone},
    {"role", role, {"list", "show"}},
};

const Route* route_of(const std::string& command) {
    for (const auto& r : kRoutes)
        if (r.command == command) return &r;
    return nullptr;
}

} // namespace

json dispatch_ipc_request(const IpcRequest& request, ServerContext& context) {
    if (const Route* r = route_of(request.command)) return r->handler(request, context);
    return wire::error_reply("unknown command: " + request.command);
}

bool may_send_again(const json& body) {
    const Route* r = route_of(wire::text_field(body, wire::kCommand));
    if (!r) return true; // refused without effect
    const std::string sub = wire::text_field(body, "sub");
    for (std::string_view read : r->reads)
        if (read == "*" || (!read.empty() && read == sub)) return true;
    return false;
}

} // namespace qv
