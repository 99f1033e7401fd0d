#include <framework/webview_app.hpp>

#include <core/start_trace.hpp>
#include <framework/display_watch.hpp>
#include <framework/page_script.hpp>
#include <framework/render_mode.hpp>
#include <framework/webview_internal.hpp>

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace qv {

// Runs `fn` on the main loop; the closure keeps the shared state alive until it ran.
void on_main(std::function<void()> fn, std::chrono::milliseconds delay) {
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

namespace {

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

} // namespace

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

void WebviewApp::Impl::finish_close(const SharedPtr& s) {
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
void WebviewApp::Impl::begin_close(const SharedPtr& s) {
    if (s->closing) return;
    s->closing = true;
    if (!s->view) {
        finish_close(s);
        return;
    }
    auto* keep = new SharedPtr(s);
    webkit_web_view_call_async_javascript_function(
        s->view,
        "if (window.__quorvane_ipc) await window.__quorvane_ipc._beforeClose(); return true;", -1,
        nullptr, nullptr, nullptr, nullptr,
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

gboolean WebviewApp::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    begin_close(*static_cast<SharedPtr*>(data));
    return TRUE;
}

void WebviewApp::Impl::on_display_event(GdkEvent* event, gpointer data) {
    auto* s = static_cast<AppHandle::Shared*>(data);
    // Only keys that reach the page: not those of another window (a file chooser), nor any
    // while the view lacks the focus.
    if (event->type == GDK_KEY_PRESS && s->window && s->view) {
        GtkWidget* target = gtk_get_event_widget(event);
        if (target && gtk_widget_get_toplevel(target) == s->window &&
            gtk_window_get_focus(GTK_WINDOW(s->window)) == GTK_WIDGET(s->view))
            ++s->keys_pressed;
    }
    gtk_main_do_event(event);
}

WebKitWebView* WebviewApp::Impl::on_automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<AppHandle::Shared*>(data)->view;
}

void WebviewApp::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                             gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quorvane");
    unsigned v[3] = {0, 0, 0};
    std::sscanf(static_cast<AppHandle::Shared*>(data)->context->version.c_str(), "%u.%u.%u", &v[0],
                &v[1], &v[2]);
    webkit_application_info_set_version(info, v[0], v[1], v[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

WebviewApp::WebviewApp() : m_shared(std::make_shared<AppHandle::Shared>()) {}
WebviewApp::~WebviewApp() = default;

AppHandle WebviewApp::handle() const {
    return AppHandle(m_shared);
}

int WebviewApp::run(const AppContext& context) {
    SharedPtr s = m_shared;
    s->context = &context;
    s->program = self_exe();
    start_mark("gtk-init");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "Quorvane: running the application failed: cannot open display\n");
        return 101;
    }
    start_mark("gtk-ready");
    // Before WebKit can log anything: its fatal errors run the end first (Impl::on_log).
    g_log_set_writer_func(Impl::on_log, this, nullptr);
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

    start_mark("web-context");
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
    start_mark("context");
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
    start_mark("view");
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
    // Keys are counted as they come from the display, not on the view: WebKit hands a key the
    // page left unhandled (Shift, Ctrl, the F-keys) back to GTK, so the view's key-press-event
    // sees it a second time while the page saw it once, and a confirm waited for a key that
    // never came.
    gdk_event_handler_set(Impl::on_display_event, s.get(), nullptr);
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
    // The web process starts with the load and takes longest of the start: it starts before
    // the window is shown and the setup runs. The page's requests and calls are answered only
    // once the loop runs, after the setup.
    start_mark("load");
    webkit_web_view_load_uri(view, kStartUrl);
    gtk_widget_show_all(window);
    start_mark("shown");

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
    start_mark("setup");
    if (m_setup) m_setup(*this);
    start_mark("loop");
    if (s->loop_running) gtk_main();
    if (m_on_end) m_on_end();
    if (s->restart_requested) exec_program(s);
    return s->exit_code;
}

} // namespace qv
