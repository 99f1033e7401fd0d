#pragma once

#include <core/emitter.hpp>
#include <core/invoke.hpp>
#include <framework/app_context.hpp>

#include <functional>
#include <memory>
#include <string>

namespace qv {

class WebviewApp;

// The running application's handle: sends events to every window from any thread, and ends
// or restarts the program. Cheap to copy; every copy reaches the same application.
class AppHandle : public EventEmitter {
public:
    void emit(const std::string& event, const nlohmann::json& payload) override;
    void exit(int code) const;
    void restart() const;
    // Asks the window to close, as its close button does (the page may flush first).
    void close_window() const;

    struct Shared;
    explicit AppHandle(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

private:
    std::shared_ptr<Shared> m_shared;
};

// Our webview layer on GTK/WebKitGTK: one window showing the embedded front end, invoke
// calls routed through the permission table to plugin commands or the program's handler,
// events through one FIFO drained on the main loop.
class WebviewApp {
public:
    using Setup = std::function<void(WebviewApp&)>;

    WebviewApp();
    ~WebviewApp();
    WebviewApp(const WebviewApp&) = delete;
    WebviewApp& operator=(const WebviewApp&) = delete;

    template <class T> bool manage(std::shared_ptr<T> state) {
        return m_states.manage(std::move(state));
    }
    const StateRegistry& states() const { return m_states; }

    void set_setup(Setup setup) { m_setup = std::move(setup); }
    void set_invoke_handler(InvokeHandler handler) { m_handler = std::move(handler); }
    // Test-only builds: let WebKitWebDriver drive the window.
    void allow_automation(bool allow) { m_allow_automation = allow; }

    AppHandle handle() const;

    // Creates the window, runs the setup step once the loop is ready, runs the loop.
    // Returns the exit code the loop ended with.
    int run(const AppContext& context);

private:
    struct Impl;
    std::shared_ptr<AppHandle::Shared> m_shared;
    StateRegistry m_states;
    Setup m_setup;
    InvokeHandler m_handler;
    bool m_allow_automation = false;
};

} // namespace qv
