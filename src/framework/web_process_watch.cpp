#include <core/start_trace.hpp>
#include <framework/display_watch.hpp>
#include <framework/webview_internal.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qv {

// A page whose web process ended (killed, out of memory, crashed) leaves the window showing
// its last picture and answering nothing while the terminals run on: load it again, and it
// takes its terminals back. Bounded (CrashReloads); past the bound the window says so and
// offers the load, rather than freezing on the dead page's last picture.

const char* WebviewApp::Impl::termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded its memory limit";
    default:
        return "ended";
    }
}

void WebviewApp::Impl::on_web_process_terminated(WebKitWebView* view,
                                                 WebKitWebProcessTerminationReason reason,
                                                 gpointer data) {
    SharedPtr s = *static_cast<SharedPtr*>(data);
    // Its fetch of events is gone with it: what is queued now waits for the page loaded next.
    answer_poll(s, {});
    // Our own shutdown, or an end we asked for: nothing to bring back.
    if (s->closing || !s->window || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // A web process that went with the display: loading the page again would start one that
    // cannot open it, and WebKit ends the process over that before the program's end ran.
    if (!display_answers()) return;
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
void WebviewApp::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        start_mark("committed");
        answer_poll(*static_cast<SharedPtr*>(data), {});
    }
}

GLogWriterOutput WebviewApp::Impl::on_log(GLogLevelFlags level, const GLogField* fields, gsize n,
                                          gpointer data) {
    const GLogWriterOutput out = g_log_writer_default(level, fields, n, nullptr);
    if (!(level & G_LOG_LEVEL_ERROR)) return out;
    // WebKit's g_error, mostly over a display gone between a web process's end and the start
    // of the next: what the page handed over is written and the run folder removed before the
    // process goes, and it ends with the status of a lost display rather than a crash's.
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) return out;
    auto* app = static_cast<WebviewApp*>(data);
    try {
        if (app->m_on_end) app->m_on_end();
        if (app->m_on_forced_exit) app->m_on_forced_exit(1);
    } catch (...) {
        // The process ends below whatever the end met.
    }
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace qv
