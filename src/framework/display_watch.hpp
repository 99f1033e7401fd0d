#pragma once

#include <functional>

namespace qv {

// Calls `on_lost` on the main loop, once, when the connection to the display (the X server)
// breaks, and keeps the process and its loop running so the program can end as a closed
// window does. Xlib's own handler, and GDK's in its place, end the process from inside the
// call that failed: nothing flushed, the run folder left. Once lost, Xlib takes the display for
// dead and every later call on it does nothing. Does nothing on a display that is not X11.
// Call once, after GTK is initialised.
void watch_display(std::function<void()> on_lost);

// Whether the display still answers: false once it was lost, or when a round trip to it now
// fails (which then reports the loss as above). True where nothing is watched.
bool display_answers();

} // namespace qv
