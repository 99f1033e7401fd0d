#pragma once

// What the window's parts share: the application's state on the main thread, the main loop's
// helpers, and the handlers GTK and WebKit call. Only the framework's window files include it.

#include <core/json.hpp>
#include <framework/event_queue.hpp>
#include <framework/reload_limit.hpp>
#include <framework/webview_app.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr const char* kScheme = "quorvane";
inline constexpr const char* kOrigin = "quorvane://localhost";
inline constexpr const char* kStartUrl = "quorvane://localhost/";
inline constexpr const char* kHandlerName = "quorvane";
// Where the page fetches its events (see event_frames.hpp).
inline constexpr std::string_view kEventsPath = "/__events__";
// The page's question how many key presses it was handed (AppHandle::Shared::keys_pressed).
inline constexpr std::string_view kKeysPressedCommand = "keys_pressed";

inline bool is_own_url(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    std::string_view o(kOrigin);
    return u.substr(0, o.size()) == o &&
           (u.size() == o.size() || u[o.size()] == '/' || u[o.size()] == '?' || u[o.size()] == '#');
}

struct AppHandle::Shared {
    EventQueue events;
    std::mutex mutex; // guards the channels
    // Channel id -> messages the page has not fetched yet; ids with a notice on its way.
    std::map<std::uint64_t, std::vector<json>> channels;
    std::set<std::uint64_t> channel_notices;

    // Main thread only from here on.
    const AppContext* context = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::map<std::string, int> listeners; // event name -> listener count
    // The page's fetch of its next events, waiting until there are some.
    WebKitURISchemeRequest* poll = nullptr;
    int exit_code = 0;
    bool closing = false;
    bool display_lost = false; // the run ends with 1, as it did when Xlib ended it
    bool loop_running = false;
    bool restart_requested = false;
    // Key presses handed to the page, each counted once as it comes from the display: a click may
    // reach the page before the keys typed ahead of it (the web view passes keys on one at a time,
    // each once the page has taken the one before, and clicks apart), so the page waits for
    // this many to have come before it acts on a confirming click.
    std::uint64_t keys_pressed = 0;
    std::string program; // the program file as started, before any update replaced it
    // Pages loaded again after their web process ended, one after another without the page
    // staying up a while between.
    CrashReloads crash_reloads;
};

using SharedPtr = std::shared_ptr<AppHandle::Shared>;

void on_main(std::function<void()> fn, std::chrono::milliseconds delay = {});
void quit_loop(const SharedPtr& s, int code);
void finish_request(WebKitURISchemeRequest* request, int status, const char* content_type,
                    std::string body, const std::map<std::string, std::string>& headers);
void answer_poll(const SharedPtr& s, std::string frames);
void drain_events(const SharedPtr& s);
void take_poll(const SharedPtr& s, WebKitURISchemeRequest* request);
std::optional<Result<json>> run_plugin(const SharedPtr& s, const std::string& key,
                                       const json& args);

class Reply;

struct WebviewApp::Impl {
    // asset_scheme.cpp
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer);

    // invoke_routing.cpp
    struct MessageContext {
        SharedPtr shared;
        WebviewApp* app;
    };
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* raw_reply, gpointer data);
    static void handle_message(MessageContext* mc, JSCValue* value,
                               const std::shared_ptr<Reply>& reply);

    // webview_app.cpp
    static void finish_close(const SharedPtr& s);
    static void begin_close(const SharedPtr& s);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    // Every event from the display passes here once, before GTK dispatches it.
    static void on_display_event(GdkEvent* event, gpointer data);
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data);

    // web_process_watch.cpp
    static const char* termination_text(WebKitWebProcessTerminationReason reason);
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    // Every log message passes here; a fatal one (the abort follows) runs the end first.
    static GLogWriterOutput on_log(GLogLevelFlags level, const GLogField* fields, gsize n,
                                   gpointer data);
};

} // namespace qv
