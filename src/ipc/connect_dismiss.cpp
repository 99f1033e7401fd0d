#include <ipc/handler.hpp>

#include <core/unicode.hpp>
#include <ipc/texts.hpp>
#include <terminal/spawn.hpp>
#include <terminal/texts.hpp>
#include <workspace/connections.hpp>
#include <workspace/notes.hpp>

#include <algorithm>

namespace qv {
namespace {

std::string trimmed_text(const IpcRequest& request, const char* key) {
    return std::string(trim_unicode_whitespace(request.text(key)));
}

// A terminal's display name first, then a note's name ("note:" + name).
std::optional<std::string> resolve_node_name(ServerContext& context, const std::string& caller,
                                             const std::string& name) {
    if (auto id = context.terminal_named(caller, name)) return id;
    auto names = context.notes->list();
    if (std::find(names.begin(), names.end(), name) != names.end()) return "note:" + name;
    return std::nullopt;
}

} // namespace

json ipc_connect(const IpcRequest& request, ServerContext& context) {
    const std::string from = trimmed_text(request, "from");
    const std::string to = trimmed_text(request, "to");
    if (from.empty() || to.empty()) {
        return wire::error_reply("connect requires 'from' and 'to' names");
    }
    auto a = resolve_node_name(context, request.terminal_id, from);
    if (!a) return wire::error_reply(texts::no_terminal_or_note_named(from));
    auto b = resolve_node_name(context, request.terminal_id, to);
    if (!b) return wire::error_reply(texts::no_terminal_or_note_named(to));
    // The list refuses a node with itself and a pair it holds in either order.
    if (context.connections->add(*a, *b)) context.connections_changed();
    return wire::ok_reply(json::object());
}

json ipc_dismiss(const IpcRequest& request, ServerContext& context) {
    const std::string name = trimmed_text(request, "name");
    if (name.empty()) return wire::error_reply("dismiss requires a name");
    auto id = context.terminal_named(request.terminal_id, name);
    if (!id) return wire::error_reply(texts::no_terminal_named(name));
    // Gone since the lookup is no error: nothing is killed, the rest goes on.
    (void)dismiss_terminal(*context.pty, *id);
    if (context.connections->remove_node(*id)) context.connections_changed();
    context.terminal_removed(*id);
    return wire::ok_reply(json{{"name", name}});
}

} // namespace qv
