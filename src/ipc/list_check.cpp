/*
 * Answers two read-only requests from a terminal. One lists the terminals it is connected to,
 * together with every note and whether the caller is connected to it. The other gives the screen
 * text of one connected terminal, found by name. Each reply is built with wire::ok_reply or
 * wire::error_reply.
 */
#include <ipc/handler.hpp>

#include <ipc/texts.hpp>
#include <terminal/snapshot.hpp>
#include <terminal/texts.hpp>
#include <workspace/connections.hpp>
#include <workspace/notes.hpp>

#include <algorithm>

namespace qv {

json ipc_list(const IpcRequest& request, ServerContext& context) {
    const std::string& caller = request.terminal_id;
    // The peers are fetched before the pty lock is taken, so the terminal table is locked only
    // while it is walked.
    const auto peers = context.connections->peers(caller);
    json agents = json::array();
    {
        auto guard = context.pty->lock();
        // Terminals only, in the table's own order; notes and gone terminals are left out.
        for (const auto& [id, session] : guard.map()) {
            // The caller itself is skipped, and so is any terminal that is not among its peers.
            if (id == caller || std::find(peers.begin(), peers.end(), id) == peers.end()) continue;
            agents.push_back(json{{"name", session->name}, {"terminalId", id}});
        }
    }
    json notes = json::array();
    // Every note is listed, connected or not; its connection is looked up under "note:" followed
    // by its name.
    for (const auto& name : context.notes->list()) {
        notes.push_back(
            json{{"connected", context.connections->is_connected(caller, "note:" + name)},
                 {"name", name}});
    }
    return wire::ok_reply(json{{"agents", std::move(agents)}, {"notes", std::move(notes)}});
}

json ipc_check(const IpcRequest& request, ServerContext& context) {
    const std::string& target = request.target;
    if (target.empty()) return wire::error_reply("check requires a target name");
    // The name is resolved for this caller, and the connection is checked afterwards. A terminal
    // that exists but is not connected therefore gets its own error rather than "no terminal
    // named".
    auto id = context.terminal_named(request.terminal_id, target);
    if (!id) return wire::error_reply(texts::no_terminal_named(target));
    if (!context.connections->is_connected(request.terminal_id, *id)) {
        return wire::error_reply(texts::not_connected_to(target));
    }
    // Gone since the lookup: an empty screen, not an error.
    std::string output = marked_screen_text_of(*context.pty, *id).value_or("");
    return wire::ok_reply(json{{"output", std::move(output)}});
}

} // namespace qv
