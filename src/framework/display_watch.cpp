#include <framework/display_watch.hpp>

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

// Last: Xlib's macros (Status, None, Bool, ...) would clash with names of ours.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace qv {

namespace {
struct Watch {
    std::function<void()> on_lost;
    bool lost = false;
};
// Main thread only, as GDK's calls are.
Watch* g_watch = nullptr;
} // namespace

void watch_display(std::function<void()> on_lost) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    // Returning hands over to the exit handler below; the default one ends the process.
    XSetIOErrorHandler(+[](Display*) -> int { return 0; });
    // Lives as long as the display, which is the process's.
    auto* watch = new Watch{std::move(on_lost)};
    g_watch = watch;
    XSetIOErrorExitHandler(
        GDK_DISPLAY_XDISPLAY(display),
        +[](Display*, void* data) {
            // GDK's calls, and so the failed one, run on the main thread.
            auto* w = static_cast<Watch*>(data);
            if (w->lost) return;
            w->lost = true;
            std::fputs("[Quorvane] the connection to the display was lost; ending\n", stderr);
            g_idle_add_full(
                G_PRIORITY_HIGH,
                +[](gpointer d) -> gboolean {
                    auto* ww = static_cast<Watch*>(d);
                    try {
                        if (ww->on_lost) ww->on_lost();
                    } catch (...) {
                        // Nothing thrown on the main loop may end the program.
                    }
                    return G_SOURCE_REMOVE;
                },
                w, nullptr);
        },
        watch);
}

bool display_answers() {
    if (!g_watch) return true;
    if (!g_watch->lost) XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False);
    return !g_watch->lost;
}

} // namespace qv
