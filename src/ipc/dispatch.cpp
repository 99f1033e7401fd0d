#include <ipc/handler.hpp>

#include <string_view>

namespace qv {
namespace {

struct Route {
    std::string_view command;
    IpcHandler handler;
};

// Commands compared byte for byte. "ask" and "role" pick their handler by further keys below.
constexpr Route kRoutes[] = {
    {"ask", ipc_ask},         {"list", ipc_list},       {"check", ipc_check},
    {"note", ipc_note},       {"preset", ipc_preset},   {"connect", ipc_connect},
    {"dismiss", ipc_dismiss}, {"recruit", ipc_recruit},
};

json debug_reply(const IpcRequest& request) {
    return wire::ok_reply(json{{"connection", "OK"}, {"terminalId", request.terminal_id}});
}

} // namespace

json dispatch_ipc_request(const IpcRequest& request, ServerContext& context) {
    if (request.command == "debug") return debug_reply(request);
    if (request.command == "ask") {
        auto batch = request.body.find("batch");
        // A "batch" of another type is ignored: the request is a single ask.
        if (batch != request.body.end() && batch->is_object()) {
            return ipc_ask_batch(request, context);
        }
    }
    if (request.command == "role") {
        return request.text("sub") == "assign" ? ipc_role_assign(request, context)
                                               : ipc_role(request, context);
    }
    for (const auto& r : kRoutes) {
        if (r.command == request.command) return r.handler(request, context);
    }
    return wire::error_reply("unknown command: " + request.command);
}

} // namespace qv
