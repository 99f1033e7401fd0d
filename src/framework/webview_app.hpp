#pragma once

#include <core/emitter.hpp>
#include <core/invoke.hpp>
#include <framework/app_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class WebviewApp;
class AppHandle;

// One call of a plugin command, after the permission check: `respond` answers it exactly
// once, from any thread.
struct PluginCall {
    std::string key;
    nlohmann::json args;
    std::function<void(Result<nlohmann::json>)> respond;
};
// A plugin's commands; runs on the main thread and returns true when it took the call.
using PluginHandler = std::function<bool(PluginCall&, const AppContext&, AppHandle&)>;

// A string member of a command's arguments, or nothing when missing or not a string.
std::optional<std::string> str_arg(const nlohmann::json& args, const char* key);
// The channel id in a command argument ("__CHANNEL__:{id}"), or nothing.
std::optional<std::uint64_t> channel_arg(const nlohmann::json& args, const char* key);

// The running application's handle: sends events to every window from any thread, and ends
// or restarts the program. Cheap to copy; every copy reaches the same application.
class AppHandle : public EventEmitter {
public:
    void emit(const std::string& event, const nlohmann::json& payload) override;
    void emit_now(const std::string& event, const nlohmann::json& payload) override;
    void emit_data(const std::string& event, const nlohmann::json& payload, const std::string& data,
                   bool now) override;
    void exit(int code) const;
    // Closes the window as its close button does (pending saves flushed), then starts the
    // program file that was started, which an update may have replaced, in place of this one.
    void restart() const;
    // Queues a message for a channel the page passed to a command ("__CHANNEL__:{id}"); the
    // page fetches its channels' messages in order, each once.
    void channel_send(std::uint64_t channel, const nlohmann::json& message);
    // Asks the window to close, as its close button does (the page may flush first).
    void close_window() const;

    struct Shared;
    explicit AppHandle(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

private:
    // `output_of`: the terminal whose output the event is (event_queue.hpp), or empty.
    void queue_event(const std::string& event, std::string frame, bool now,
                     std::string output_of = {});

    std::shared_ptr<Shared> m_shared;
};

// Our webview layer on GTK/WebKitGTK: one window showing the embedded front end, invoke
// calls routed through the permission table to plugin commands or the program's handler,
// events through one FIFO the page fetches from.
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
    // Runs once the loop has ended (window closed, exit, SIGTERM, SIGINT, SIGHUP), before a
    // restart replaces the process: what this run made for itself goes with it.
    void set_on_end(std::function<void()> on_end) { m_on_end = std::move(on_end); }
    // Runs, with the exit code, when the process ends without returning from run(): WebKit
    // gave up on a display that went away (a fatal log, then an abort), and the end ran first.
    void set_on_forced_exit(std::function<void(int)> on_exit) {
        m_on_forced_exit = std::move(on_exit);
    }
    void set_invoke_handler(InvokeHandler handler) { m_handler = std::move(handler); }
    void add_plugin(PluginHandler plugin) { m_plugins.push_back(std::move(plugin)); }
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
    std::function<void()> m_on_end;
    std::function<void(int)> m_on_forced_exit;
    InvokeHandler m_handler;
    std::vector<PluginHandler> m_plugins;
    bool m_allow_automation = false;
};

} // namespace qv
