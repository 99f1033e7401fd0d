#pragma once

#include <core/emitter.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace qv::test {

// Keeps every emitted event, in order, for assertions. Thread-safe.
class RecordingEmitter final : public EventEmitter {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
        bool now = false; // sent as the answer to the user's input
    };

    void emit(const std::string& event, const nlohmann::json& payload) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({event, payload});
    }
    void emit_now(const std::string& event, const nlohmann::json& payload) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({event, payload, true});
    }

    std::vector<Event> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    void clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

} // namespace qv::test
