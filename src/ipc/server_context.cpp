#include <ipc/handler.hpp>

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

} // namespace qv
