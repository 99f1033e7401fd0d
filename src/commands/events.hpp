#pragma once

#include <core/emitter.hpp>
#include <core/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace qv {

// The application handle as managed state: command bodies send their events through it.
struct AppEvents {
    std::shared_ptr<EventEmitter> emitter;
};

// Hands one event to the emitter. Sending never fails for the sender: whatever goes wrong
// only loses the event, so no reader or connection thread dies of it.
void send_event(EventEmitter& emitter, const std::string& name, const json& payload) noexcept;

// An emitter over `inner` whose emit never throws (see send_event).
std::unique_ptr<EventEmitter> make_safe_emitter(std::shared_ptr<EventEmitter> inner);

// "terminal:added" {"name", "terminalId"}.
void emit_terminal_added(EventEmitter& emitter, const std::string& terminal_id,
                         const std::string& name) noexcept;
// "terminal:removed" {"terminalId"}.
void emit_terminal_removed(EventEmitter& emitter, const std::string& terminal_id) noexcept;
// "connections:changed" with null.
void emit_connections_changed(EventEmitter& emitter) noexcept;

} // namespace qv
