#include <commands/events.hpp>

namespace qv {

void send_event(EventEmitter& emitter, const std::string& name, const json& payload) noexcept {
    try {
        emitter.emit(name, payload);
    } catch (...) {
        // A window that has gone or a failed delivery loses the event; the sender goes on.
    }
}

namespace {

class SafeEmitter final : public EventEmitter {
public:
    explicit SafeEmitter(std::shared_ptr<EventEmitter> inner) : m_inner(std::move(inner)) {}
    void emit(const std::string& event, const json& payload) override {
        send_event(*m_inner, event, payload);
    }
    void emit_now(const std::string& event, const json& payload) override {
        try {
            m_inner->emit_now(event, payload);
        } catch (...) {
            // As send_event: a failed delivery loses the event.
        }
    }
    void emit_data(const std::string& event, const json& payload, const std::string& data,
                   bool now) override {
        try {
            m_inner->emit_data(event, payload, data, now);
        } catch (...) {
            // As send_event: a failed delivery loses the event.
        }
    }

private:
    std::shared_ptr<EventEmitter> m_inner;
};

} // namespace

std::unique_ptr<EventEmitter> make_safe_emitter(std::shared_ptr<EventEmitter> inner) {
    return std::make_unique<SafeEmitter>(std::move(inner));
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
