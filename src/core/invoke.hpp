#pragma once

#include <core/result.hpp>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace qv {

// Shared state handed to commands by type, as the webview layer manages it.
// One value per type; a second registration of a type is refused.
class StateRegistry {
public:
    template <class T> bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(m_mutex);
        return m_states.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // Null when no value of that type is managed.
    template <class T> std::shared_ptr<T> get() const {
        std::lock_guard lock(m_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        if (it == m_states.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

// One call from the page: the command's name, its named arguments (a JSON object) and the
// means to answer it. `respond` must be called exactly once.
struct InvokeRequest {
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
    std::function<void(Result<nlohmann::json>)> respond;
};

// The program's own command handler: true when it knew the name and has answered the call;
// false leaves the answer ("Command {name} not found") to the webview layer.
using InvokeHandler = std::function<bool(InvokeRequest&&, const StateRegistry&)>;

} // namespace qv
