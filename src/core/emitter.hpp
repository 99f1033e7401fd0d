#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace qv {

// Sends a named event with a JSON payload to every window. Callable from any thread;
// each thread's events arrive in the order sent. Failures to send are ignored.
class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
    // The answer to the user's own input (a key's echo, a command's first output): sent without
    // waiting for the next batch, where an emitter holds events back to send them together.
    virtual void emit_now(const std::string& event, const nlohmann::json& payload) {
        emit(event, payload);
    }
    // An event carrying raw text beside its payload (a terminal's output): a window sends
    // `data` to its page as bytes, which JSON would escape and the page parse back. Emitters
    // without such a way put it into the payload as its "data" string.
    virtual void emit_data(const std::string& event, const nlohmann::json& payload,
                           const std::string& data, bool now = false) {
        nlohmann::json full = payload;
        full["data"] = data;
        if (now)
            emit_now(event, full);
        else
            emit(event, full);
    }
};

// Drops everything: for code paths and tests that need no events.
class NullEmitter final : public EventEmitter {
public:
    void emit(const std::string&, const nlohmann::json&) override {}
};

} // namespace qv
