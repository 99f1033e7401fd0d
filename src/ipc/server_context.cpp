/*
 * Forwards terminal events to the optional callbacks of a ServerContext and resolves a terminal
 * name to an id for a caller. Each forwarder does nothing, or returns an empty sink, when the
 * callbacks or the one callback it needs are unset.
 */
#include <ipc/handler.hpp>

#include <terminal/pty_state.hpp>
#include <workspace/connections.hpp>

#include <vector>

namespace qv {

OutputSink ServerContext::make_output_sink(const std::string& terminal_id) const {
    if (!callbacks || !callbacks->make_output_sink) return {};
    return callbacks->make_output_sink(terminal_id);
}

void ServerContext::terminal_added(const std::string& terminal_id, const std::string& name) const {
    if (callbacks && callbacks->on_terminal_added) callbacks->on_terminal_added(terminal_id, name);
}

void ServerContext::terminal_removed(const std::string& terminal_id) const {
    if (callbacks && callbacks->on_terminal_removed) callbacks->on_terminal_removed(terminal_id);
}

void ServerContext::connections_changed() const {
    if (callbacks && callbacks->on_connections_changed) callbacks->on_connections_changed();
}

std::optional<std::string> ServerContext::terminal_named(const std::string& caller,
                                                         const std::string& name) const {
    // Ids are copied out under the terminal table's lock, then checked against the connections
    // afterwards. Among terminals with the same name, the first one connected to the caller wins,
    // else the first in the table's order.
    std::vector<std::string> ids;
    {
        auto guard = pty->lock();
        for (const auto& [id, session] : guard.map())
            if (session->name == name) ids.push_back(id);
    }
    // The ropes are asked with the table's lock released: no lock is held inside another.
    if (ids.empty()) return std::nullopt;
    for (const auto& id : ids)
        if (connections->is_connected(caller, id)) return id;
    return ids.front();
}

} // namespace qv
