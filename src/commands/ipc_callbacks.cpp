/*
 * Builds the bridge's notification callbacks, each turning a bridge event into a page event
 * through one shared emitter. Every lambda captures its own copy of the shared_ptr, so the emitter
 * lives as long as any callback does. Output goes through bridge_output_sink, which swallows
 * whatever emitting throws so that it never reaches the bridge's thread.
 */
#include <commands/ipc_callbacks.hpp>

#include <commands/events.hpp>
#include <terminal/commands.hpp>

namespace qv {

void bridge_output_sink(EventEmitter& app, const std::string& terminal_id,
                        const std::optional<std::string>& chunk,
                        const OutputFacts& facts) noexcept {
    // The bridge's terminals send exactly what the page's own terminals send.
    try {
        emit_pty_event(app, terminal_id, chunk, facts);
    } catch (...) {
    }
}

IpcCallbacks make_ipc_callbacks(std::shared_ptr<EventEmitter> app) {
    // A null emitter is replaced by one that drops everything, so no callback dereferences null.
    if (!app) app = std::make_shared<NullEmitter>();
    IpcCallbacks callbacks;
    callbacks.make_output_sink = [app](const std::string&) -> OutputSink {
        // The id is not kept: each call names the terminal it reports.
        return [app](const std::string& terminal_id, const std::optional<std::string>& chunk,
                     const OutputFacts& facts) {
            bridge_output_sink(*app, terminal_id, chunk, facts);
        };
    };
    callbacks.on_terminal_added = [app](const std::string& terminal_id, const std::string& name) {
        emit_terminal_added(*app, terminal_id, name);
    };
    callbacks.on_terminal_removed = [app](const std::string& terminal_id) {
        emit_terminal_removed(*app, terminal_id);
    };
    callbacks.on_connections_changed = [app] { emit_connections_changed(*app); };
    return callbacks;
}

} // namespace qv
