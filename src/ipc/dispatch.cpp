#include <ipc/handler.hpp>

#include <array>
#include <span>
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

// The type a request member must have when it is there at all. A member of another type is
// refused "bad request" before the handler runs, so nothing is changed or typed on its account:
// taken as the empty text, a number in "content" would empty the note.
enum class Type {
    Text,
    Boolean,
    // "batch": an object of prompt texts by target name; of any other type it is ignored and
    // the request is a single ask.
    PromptsByName,
};

struct Member {
    std::string_view key;
    Type type;
};

// Not here, as they have rules of their own: a "command" or "sub" of another type names no
// command and is refused as an unknown one; the note read's "offset" and "limit" of another form
// count as absent; the note edit's "old" of another type is refused as a missing one.
constexpr Member kAskMembers[] = {
    {"target", Type::Text}, {"prompt", Type::Text}, {"batch", Type::PromptsByName}};
constexpr Member kCheckMembers[] = {{"target", Type::Text}};
constexpr Member kNoteMembers[] = {
    {"name", Type::Text}, {"content", Type::Text}, {"new", Type::Text}};
constexpr Member kConnectMembers[] = {{"from", Type::Text}, {"to", Type::Text}};
constexpr Member kNameMembers[] = {{"name", Type::Text}};
constexpr Member kRecruitMembers[] = {
    {"name", Type::Text}, {"role", Type::Text}, {"preset", Type::Text}, {"cmd", Type::Text}};
constexpr Member kRoleMembers[] = {
    {"name", Type::Text},    {"prompt", Type::Text}, {"old", Type::Text},    {"new", Type::Text},
    {"recruit", Type::Text}, {"role", Type::Text},   {"none", Type::Boolean}};

struct Route {
    std::string_view command;
    IpcHandler handler;
    // Sending one of these again does no harm, so the bridge may refuse it "bridge busy" even
    // after it was served, and the tool sends it again.
    Reads reads;
    std::span<const Member> members;
};

// Commands compared byte for byte.
constexpr Route kRoutes[] = {
    {"debug", debug_reply, kAll, {}},
    {"ask", ask, kNone, kAskMembers},
    {"list", ipc_list, kAll, {}},
    {"check", ipc_check, kAll, kCheckMembers},
    {"note", ipc_note, {"list", "read"}, kNoteMembers},
    {"preset", ipc_preset, kAll, {}},
    {"connect", ipc_connect, kNone, kConnectMembers},
    {"dismiss", ipc_dismiss, kNone, kNameMembers},
    {"recruit", ipc_recruit, kNone, kRecruitMembers},
    {"role", role, {"list", "show"}, kRoleMembers},
};

bool of_type(const json& value, Type type) {
    switch (type) {
    case Type::Text:
        return value.is_string();
    case Type::Boolean:
        return value.is_boolean();
    case Type::PromptsByName:
        if (!value.is_object()) return true;
        for (const auto& [name, prompt] : value.items())
            if (!prompt.is_string()) return false;
        return true;
    }
    return false;
}

bool members_of_their_types(const json& body, std::span<const Member> members) {
    for (const Member& m : members) {
        auto it = body.find(m.key);
        if (it != body.end() && !of_type(*it, m.type)) return false;
    }
    return true;
}

const Route* route_of(const std::string& command) {
    for (const auto& r : kRoutes)
        if (r.command == command) return &r;
    return nullptr;
}

} // namespace

json dispatch_ipc_request(const IpcRequest& request, ServerContext& context) {
    if (const Route* r = route_of(request.command)) {
        if (!members_of_their_types(request.body, r->members))
            return wire::error_reply("bad request");
        return r->handler(request, context);
    }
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
