#include <framework/webview_internal.hpp>

#include <cstdio>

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
    if (event == WEBKIT_LOAD_COMMITTED) answer_poll(*static_cast<SharedPtr*>(data), {});
}

} // namespace qv
