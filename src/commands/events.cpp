#include <commands/events.hpp>

namespace qv {

void send_event(EventEmitter& emitter, const std::string& name, const json& payload) noexcept {
    try {
        emitter.emit(name, payload);
    } catch (...) {
        // A window that has gone or a failed delivery loses the event; the sender goes on.
    }
}

void emit_terminal_added(EventEmitter& emitter, const std::string& terminal_id,
                         const std::string& name) noexcept {
    try {
        send_event(emitter, "terminal:added", json{{"name", name}, {"terminalId", terminal_id}});
    } catch (...) {
        // Only building the payload can throw (out of memory); the event is lost.
    }
}

void emit_terminal_removed(EventEmitter& emitter, const std::string& terminal_id) noexcept {
    try {
        send_event(emitter, "terminal:removed", json{{"terminalId", terminal_id}});
    } catch (...) {
    }
}

void emit_connections_changed(EventEmitter& emitter) noexcept {
    send_event(emitter, "connections:changed", nullptr);
}

} // namespace qv
