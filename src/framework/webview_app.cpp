#include <framework/webview_app.hpp>

#include <core/json.hpp>
#include <framework/display_watch.hpp>
#include <framework/event_frames.hpp>
#include <framework/event_queue.hpp>
#include <framework/page_script.hpp>
#include <framework/reload_limit.hpp>
#include <framework/render_mode.hpp>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace qv {

namespace {
constexpr const char* kScheme = "quorvane";
constexpr const char* kOrigin = "quorvane://localhost";
constexpr const char* kStartUrl = "quorvane://localhost/";
constexpr const char* kHandlerName = "quorvane";
// Where the page fetches its events (see event_frames.hpp).
constexpr std::string_view kEventsPath = "/__events__";
// The page's question how many key presses it was handed (AppHandle::Shared::keys_pressed).
constexpr std::string_view kKeysPressedCommand = "keys_pressed";

bool is_own_url(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    std::string_view o(kOrigin);
    return u.substr(0, o.size()) == o &&
           (u.size() == o.size() || u[o.size()] == '/' || u[o.size()] == '?' || u[o.size()] == '#');
}
} // namespace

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
    // Key presses handed to the page, counted as they come from the display: a click may reach
    // the page before the keys typed ahead of it (the web view passes keys on one at a time,
    // each once the page has taken the one before, and clicks apart), so the page waits for
    // this many to have come before it acts on a confirming click.
    std::uint64_t keys_pressed = 0;
    std::string program; // the program file as started, before any update replaced it
    // Pages loaded again after their web process ended, one after another without the page
    // staying up a while between.
    CrashReloads crash_reloads;
};

namespace {

using SharedPtr = std::shared_ptr<AppHandle::Shared>;

// Runs `fn` on the main loop; the closure keeps the shared state alive until it ran.
void on_main(std::function<void()> fn, std::chrono::milliseconds delay = {}) {
    auto* boxed = new std::function<void()>(std::move(fn));
    auto run = [](gpointer data) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(data);
        try {
            (*f)();
        } catch (...) {
            // Nothing thrown on the main loop may end the program.
        }
        return G_SOURCE_REMOVE;
    };
    auto free = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
    if (delay.count() > 0)
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run, boxed, free);
    else
        g_idle_add_full(G_PRIORITY_DEFAULT, run, boxed, free);
}

void quit_loop(const SharedPtr& s, int code) {
    s->exit_code = code;
    if (s->loop_running) {
        s->loop_running = false;
        gtk_main_quit();
    }
}

void finish_request(WebKitURISchemeRequest* request, int status, const char* content_type,
                    std::string body, const std::map<std::string, std::string>& headers) {
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(resp, content_type);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : headers)
        soup_message_headers_append(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, h); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Answers the page's waiting fetch of events with `frames` (none: the page asks again).
void answer_poll(const SharedPtr& s, std::string frames) {
    WebKitURISchemeRequest* request = std::exchange(s->poll, nullptr);
    if (!request) return;
    finish_request(request, 200, "application/octet-stream", std::move(frames),
                   {{"Cache-Control", "no-store"}});
    g_object_unref(request);
}

// Everything queued since the last answer goes to the page's waiting fetch in one answer: one
// answer per event would cap a busy terminal's output at the rate of fetches. Without a fetch
// waiting the events stay queued; the next fetch takes them at once.
void drain_events(const SharedPtr& s) {
    std::string frames;
    for (bool more = true; more && frames.empty();) {
        EventQueue::Batch batch = s->events.drain(s->poll != nullptr);
        if (!s->poll) return;
        more = batch.more;
        for (auto& e : batch.events) {
            auto it = s->listeners.find(e.event);
            if (it == s->listeners.end() || it->second <= 0) continue; // no listener: dropped
            if (frames.empty())
                frames = std::move(e.frame);
            else
                frames += e.frame;
        }
    }
    // Nothing the page listens to: its fetch waits on.
    if (!frames.empty()) answer_poll(s, std::move(frames));
}

// The page fetches its next events: answered at once when some are queued and not held back
// by the pacing, otherwise once there are.
void take_poll(const SharedPtr& s, WebKitURISchemeRequest* request) {
    // Only one page fetches at a time: a fetch still waiting was a page's that has gone
    // (loaded again), or it is answered with nothing and its page asks again.
    answer_poll(s, {});
    s->poll = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    if (s->events.ready()) drain_events(s);
}

std::string self_exe() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::vector<std::string> self_args() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0'))
        args.push_back(arg);
    return args;
}

// Commands of the framework itself: event listeners, the window's title and channel fetches.
// Nothing here is reached unless the permission table allowed the key.
std::optional<Result<json>> run_plugin(const SharedPtr& s, const std::string& key,
                                       const json& args) {
    const AppContext& c = *s->context;
    if (key == "plugin:event|listen") {
        auto event = str_arg(args, "event");
        if (!event) return Result<json>(err("invalid args `event` for command `listen`"));
        ++s->listeners[*event];
        return Result<json>(args.contains("handler") ? args["handler"] : json(nullptr));
    }
    if (key == "plugin:event|unlisten") {
        auto event = str_arg(args, "event");
        if (event) {
            auto it = s->listeners.find(*event);
            if (it != s->listeners.end() && it->second > 0) --it->second;
        }
        return Result<json>(json(nullptr));
    }
    if (key == "plugin:window|title") {
        const char* t = s->window ? gtk_window_get_title(GTK_WINDOW(s->window)) : nullptr;
        return Result<json>(json(t ? t : c.window.title));
    }
    if (key == kChannelFetchKey) {
        json messages = json::array();
        if (auto id =
                args.is_object() && args.contains("channel") && args["channel"].is_number_unsigned()
                    ? std::optional<std::uint64_t>(args["channel"].get<std::uint64_t>())
                    : std::nullopt) {
            std::lock_guard lock(s->mutex);
            if (auto it = s->channels.find(*id); it != s->channels.end()) {
                for (auto& m : it->second)
                    messages.push_back(std::move(m));
                s->channels.erase(it);
            }
        }
        return Result<json>(std::move(messages));
    }
    return std::nullopt;
}

// Answers one page call exactly once, from the main thread, as JSON text {"ok"} or {"err"}.
class Reply {
public:
    // The reply's value is made in the context of the message it answers: a JavaScript context
    // of our own per call would mean a whole new VM for every reply.
    Reply(WebKitScriptMessageReply* r, JSCContext* ctx)
        : m_reply(webkit_script_message_reply_ref(r)), m_context(JSC_CONTEXT(g_object_ref(ctx))) {}
    ~Reply() {
        if (m_reply) send(err("command did not answer"));
        if (m_context) {
            JSCContext* ctx = m_context;
            if (g_main_context_is_owner(g_main_context_default()))
                g_object_unref(ctx);
            else
                on_main([ctx] { g_object_unref(ctx); });
        }
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void send(const Result<json>& r) {
        if (!m_reply) return;
        json envelope = json::object();
        if (r.ok())
            envelope["ok"] = r.value();
        else
            envelope["err"] = r.error();
        WebKitScriptMessageReply* reply = m_reply;
        m_reply = nullptr;
        JSCContext* ctx = JSC_CONTEXT(g_object_ref(m_context));
        std::string text = to_wire(envelope);
        auto finish = [reply, ctx, text] {
            JSCValue* v = jsc_value_new_string(ctx, text.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            g_object_unref(ctx);
            webkit_script_message_reply_unref(reply);
        };
        if (g_main_context_is_owner(g_main_context_default()))
            finish();
        else
            on_main(finish);
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

} // namespace

void AppHandle::emit(const std::string& event, const nlohmann::json& payload) {
    queue_event(event, event_frame(event, payload, nullptr), false);
}

void AppHandle::emit_now(const std::string& event, const nlohmann::json& payload) {
    queue_event(event, event_frame(event, payload, nullptr), true);
}

void AppHandle::emit_data(const std::string& event, const nlohmann::json& payload,
                          const std::string& data, bool now) {
    // A terminal's output may give way when too much waits for the page (EventQueue).
    std::string output_of;
    if (event == EventQueue::kOutputEvent) output_of = str_arg(payload, "terminalId").value_or("");
    queue_event(event, event_frame(event, payload, &data), now, std::move(output_of));
}

void AppHandle::queue_event(const std::string& event, std::string frame, bool now,
                            std::string output_of) {
    if (auto delay = m_shared->events.push({event, std::move(frame), std::move(output_of)}, now)) {
        auto s = m_shared;
        on_main([s] { drain_events(s); }, *delay);
    }
}

void AppHandle::exit(int code) const {
    auto s = m_shared;
    on_main([s, code] { quit_loop(s, code); });
}

void AppHandle::close_window() const {
    auto s = m_shared;
    on_main([s] {
        if (s->window) gtk_window_close(GTK_WINDOW(s->window));
    });
}

void AppHandle::restart() const {
    auto s = m_shared;
    on_main([s] {
        s->restart_requested = true;
        if (s->window)
            gtk_window_close(GTK_WINDOW(s->window));
        else
            quit_loop(s, 0);
    });
}

void AppHandle::channel_send(std::uint64_t channel, const nlohmann::json& message) {
    bool notify = false;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->channels[channel].push_back(message);
        notify = m_shared->channel_notices.insert(channel).second;
    }
    if (!notify) return;
    auto s = m_shared;
    on_main([s, channel] {
        {
            std::lock_guard lock(s->mutex);
            s->channel_notices.erase(channel);
        }
        if (!s->view) return;
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "id", g_variant_new_double(static_cast<double>(channel)));
        webkit_web_view_call_async_javascript_function(
            s->view, "if (window.__quorvane_ipc) window.__quorvane_ipc._channelReady(id);", -1,
            g_variant_builder_end(&b), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

std::optional<std::string> str_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> channel_arg(const nlohmann::json& args, const char* key) {
    static constexpr std::string_view kPrefix = "__CHANNEL__:";
    auto text = str_arg(args, key);
    if (!text || text->compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
    std::string digits = text->substr(kPrefix.size());
    if (digits.empty() || digits.size() > 15 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(digits);
}

namespace {

// After the loop has ended: the program file that was started takes this process's place,
// with its arguments. Every descriptor of ours is close-on-exec.
void exec_program(const SharedPtr& s) {
    std::vector<std::string> args = self_args();
    if (args.empty()) args.push_back(s->program);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(s->program.c_str(), argv.data());
    std::fprintf(stderr, "[Quorvane] restart failed: %s\n", std::strerror(errno));
}

} // namespace

struct WebviewApp::Impl {
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        const SharedPtr& s = *static_cast<SharedPtr*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        if (path && path == kEventsPath) {
            take_poll(s, request);
            return;
        }
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        AssetResponse r = answer_asset_request(*s->context->assets, uri ? uri : "", kOrigin);
        finish_request(request, r.status, r.content_type.c_str(), std::move(r.body), r.headers);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            (is_own_url(uri) || (uri && std::string_view(uri) == "about:blank"))) {
            webkit_policy_decision_use(decision);
        } else {
            // Leaving our origin would unload the canvas and lose unsaved work; new windows
            // are never opened (links go to the user's browser through the opener).
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    struct MessageContext {
        SharedPtr shared;
        WebviewApp* app;
    };

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* raw_reply, gpointer data) {
        auto* mc = static_cast<MessageContext*>(data);
        auto reply = std::make_shared<Reply>(raw_reply, jsc_value_get_context(value));
        try {
            handle_message(mc, value, reply);
        } catch (const std::exception& e) {
            reply->send(err(std::string("internal error: ") + e.what()));
        } catch (...) {
            reply->send(err("internal error"));
        }
        return TRUE;
    }

    static void handle_message(MessageContext* mc, JSCValue* value,
                               const std::shared_ptr<Reply>& reply) {
        const SharedPtr& s = mc->shared;
        char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        json msg = raw ? parse_json(raw) : json();
        g_free(raw);
        if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
            reply->send(err("malformed invoke message"));
            return;
        }
        std::string cmd = msg["cmd"].get<std::string>();
        json args = msg.contains("args") && msg["args"].is_object() ? msg["args"] : json::object();

        CallOrigin origin{s->context->window.label,
                          s->view && is_own_url(webkit_web_view_get_uri(s->view))};
        if (auto allowed = s->context->permissions->check(cmd, origin); !allowed) {
            reply->send(err(allowed.error()));
            return;
        }
        if (cmd == kKeysPressedCommand) {
            reply->send(json(s->keys_pressed));
            return;
        }
        if (cmd.rfind("plugin:", 0) == 0) {
            AppHandle handle(s);
            for (auto& plugin : mc->app->m_plugins) {
                PluginCall call{cmd, args, [reply](Result<json> r) { reply->send(r); }};
                if (plugin(call, *s->context, handle)) return;
            }
            auto r = run_plugin(s, cmd, args);
            reply->send(r ? *r : Result<json>(err("Command " + cmd + " not found")));
            return;
        }
        bool handled = false;
        if (mc->app->m_handler) {
            InvokeRequest req{cmd, std::move(args), [reply](Result<json> r) { reply->send(r); }};
            handled = mc->app->m_handler(std::move(req), mc->app->m_states);
        }
        if (!handled) reply->send(err("Command " + cmd + " not found"));
    }

    static void finish_close(const SharedPtr& s) {
        if (!s->window) return;
        GtkWidget* w = s->window;
        answer_poll(s, {});
        s->window = nullptr;
        s->view = nullptr;
        gtk_widget_destroy(w);
        quit_loop(s, s->display_lost ? 1 : 0);
    }

    // Every end asked for from outside (the close button, SIGTERM, SIGINT, SIGHUP, the display
    // gone) comes here: the page gets about a second to flush pending saves (canvas,
    // preferences, notes), then the window goes and the loop ends.
    static void begin_close(const SharedPtr& s) {
        if (s->closing) return;
        s->closing = true;
        if (!s->view) {
            finish_close(s);
            return;
        }
        auto* keep = new SharedPtr(s);
        webkit_web_view_call_async_javascript_function(
            s->view,
            "if (window.__quorvane_ipc) await window.__quorvane_ipc._beforeClose(); return true;",
            -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* obj, GAsyncResult* res, gpointer d) {
                auto* sp = static_cast<SharedPtr*>(d);
                GError* e = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(obj), res, &e);
                if (v) g_object_unref(v);
                g_clear_error(&e);
                finish_close(*sp);
                delete sp;
            },
            keep);
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 1000,
            [](gpointer d) -> gboolean {
                finish_close(*static_cast<SharedPtr*>(d));
                return G_SOURCE_REMOVE;
            },
            new SharedPtr(s), [](gpointer d) { delete static_cast<SharedPtr*>(d); });
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        begin_close(*static_cast<SharedPtr*>(data));
        return TRUE;
    }

    // A page whose web process ended (killed, out of memory, crashed) leaves the window showing
    // its last picture and answering nothing while the terminals run on: load it again, and it
    // takes its terminals back. Bounded (CrashReloads); past the bound the window says so and
    // offers the load, rather than freezing on the dead page's last picture.

    static const char* termination_text(WebKitWebProcessTerminationReason reason) {
        switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        default:
            return "ended";
        }
    }

    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer data) {
        SharedPtr s = *static_cast<SharedPtr*>(data);
        // Its fetch of events is gone with it: what is queued now waits for the page loaded next.
        answer_poll(s, {});
        // Our own shutdown, or an end we asked for: nothing to bring back.
        if (s->closing || !s->window || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        const CrashReloads::Decision d = s->crash_reloads.on_end(g_get_monotonic_time());
        if (!d.reload) {
            std::fputs(reload_limit_log(termination_text(reason), d.ends).c_str(), stderr);
            // A page of its own, not ours: it needs no bridge, and its button loads ours.
            webkit_web_view_load_html(view, reload_limit_page(d.ends, kStartUrl).c_str(), nullptr);
            return;
        }
        std::fprintf(stderr, "[Quorvane] the page's web process %s; loading the page again\n",
                     termination_text(reason));
        webkit_web_view_load_uri(view, kStartUrl);
    }

    // A new document replaces the page: a fetch of events still waiting was the old one's, and
    // what went to it would be lost.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) answer_poll(*static_cast<SharedPtr*>(data), {});
    }

    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
        return static_cast<AppHandle::Shared*>(data)->view;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "Quorvane");
        unsigned v[3] = {0, 0, 0};
        std::sscanf(static_cast<AppHandle::Shared*>(data)->context->version.c_str(), "%u.%u.%u",
                    &v[0], &v[1], &v[2]);
        webkit_application_info_set_version(info, v[0], v[1], v[2]);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
    }
};

WebviewApp::WebviewApp() : m_shared(std::make_shared<AppHandle::Shared>()) {}
WebviewApp::~WebviewApp() = default;

AppHandle WebviewApp::handle() const {
    return AppHandle(m_shared);
}

int WebviewApp::run(const AppContext& context) {
    SharedPtr s = m_shared;
    s->context = &context;
    s->program = self_exe();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "Quorvane: running the application failed: cannot open display\n");
        return 101;
    }
    // Without a GPU every animation frame is a whole-window composite on the CPU: ask the
    // page for reduced motion (WebKit reads it from this setting), so nothing animates at rest.
    const bool software = software_rendering();
    if (software) g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);

    WebKitWebContext* web_context = webkit_web_context_get_default();
    if (m_allow_automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(Impl::on_automation_started),
                         s.get());
    }
    webkit_web_context_register_uri_scheme(web_context, kScheme, Impl::on_scheme_request,
                                           new SharedPtr(s),
                                           [](gpointer d) { delete static_cast<SharedPtr*>(d); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Secure: the page needs a secure context (crypto.randomUUID). CORS-enabled: module
    // scripts load from our own scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const char* allow[] = {"quorvane://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    // Whether the page draws on a GPU: the terminals pick their renderer by it (WebGL drawn in
    // software costs about twice the CPU of the DOM renderer for the same output).
    WebKitUserScript* gpu = webkit_user_script_new(
        !software ? "Object.defineProperty(window, '__quorvane_gpu', { value: true });"
                  : "Object.defineProperty(window, '__quorvane_gpu', { value: false });",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow,
        nullptr);
    webkit_user_content_manager_add_script(ucm, gpu);
    webkit_user_script_unref(gpu);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName,
                                                                           nullptr);
    auto* mc = new Impl::MessageContext{s, this}; // lives as long as the window
    g_signal_connect(ucm, "script-message-with-reply-received::quorvane",
                     G_CALLBACK(Impl::on_message), mc);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    s->window = window;
    gtk_window_set_title(GTK_WINDOW(window), context.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), context.window.width, context.window.height);
    gtk_window_set_resizable(GTK_WINDOW(window), context.window.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), context.window.decorations);
    if (context.icon.width > 0) {
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.icon.rgba.data(), GDK_COLORSPACE_RGB,
                                                   TRUE, 8, context.icon.width, context.icon.height,
                                                   context.icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", ucm,
                     "is-controlled-by-automation", m_allow_automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    s->view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, m_allow_automation);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, m_allow_automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Software compositing costs more CPU than plain painting for the same frames (streaming
    // output, animations): measured with a terminal streaming output, 104-275 % against 83-117 %
    // of a core for the web process at the same rate.
    if (software)
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), nullptr);
    // Runs before the web view's own handler, which takes the key on.
    g_signal_connect(view, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey*, gpointer d) -> gboolean {
                         ++static_cast<AppHandle::Shared*>(d)->keys_pressed;
                         return FALSE;
                     }),
                     s.get());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    auto* keep = new SharedPtr(s);
    g_signal_connect_data(
        window, "delete-event", G_CALLBACK(Impl::on_delete), keep,
        [](gpointer d, GClosure*) { delete static_cast<SharedPtr*>(d); }, GConnectFlags(0));
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                         auto* sp = static_cast<SharedPtr*>(d);
                         if ((*sp)->window) gtk_window_close(GTK_WINDOW((*sp)->window));
                     }),
                     keep);
    g_signal_connect_data(
        view, "web-process-terminated", G_CALLBACK(Impl::on_web_process_terminated),
        new SharedPtr(s), [](gpointer d, GClosure*) { delete static_cast<SharedPtr*>(d); },
        GConnectFlags(0));
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(Impl::on_load_changed), new SharedPtr(s),
        [](gpointer d, GClosure*) { delete static_cast<SharedPtr*>(d); }, GConnectFlags(0));
    gtk_widget_show_all(window);

    // A signal that asks us to end (a logout, Ctrl+C, a closed terminal) ends as a closed
    // window does, pending saves flushed; the default action would end the process on the spot.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add_full(
            G_PRIORITY_HIGH, sig,
            +[](gpointer d) -> gboolean {
                Impl::begin_close(*static_cast<SharedPtr*>(d));
                return G_SOURCE_CONTINUE;
            },
            new SharedPtr(s), [](gpointer d) { delete static_cast<SharedPtr*>(d); });
    // The display gone (the X server ended, a remote session cut) ends the same way too.
    watch_display([s] {
        s->display_lost = true;
        Impl::begin_close(s);
    });

    // The setup step runs once the window exists and before the page can make its first call.
    s->loop_running = true;
    if (m_setup) m_setup(*this);
    webkit_web_view_load_uri(view, kStartUrl);
    if (s->loop_running) gtk_main();
    if (m_on_end) m_on_end();
    if (s->restart_requested) exec_program(s);
    return s->exit_code;
}

} // namespace qv
