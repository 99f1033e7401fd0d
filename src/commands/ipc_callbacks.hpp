#pragma once

#include <core/emitter.hpp>
#include <ipc/callbacks.hpp>
#include <terminal/pty_state.hpp>

#include <memory>
#include <optional>
#include <string>

namespace qv {

// The body of every sink the bridge gets from make_output_sink: with a chunk "pty:output"
// {"data", "terminalId"}, without one "pty:exit" as emit_pty_event sends it, for the id it is
// called with.
void bridge_output_sink(EventEmitter& app, const std::string& terminal_id,
                        const std::optional<std::string>& chunk, const OutputFacts& facts) noexcept;

// The bridge's four notifications, each holding its own handle of `app`: make_output_sink,
// on_terminal_added, on_terminal_removed, on_connections_changed. Callable from any thread.
IpcCallbacks make_ipc_callbacks(std::shared_ptr<EventEmitter> app);

} // namespace qv
