#pragma once

#include <terminal/pty_state.hpp>

#include <functional>
#include <string>

namespace qv {

// The bridge's four notifications to the front end, called from connection threads with no
// lock held. An empty function notifies nobody.
struct IpcCallbacks {
    // A new output sink for a terminal the bridge starts ("pty:output" / "pty:exit").
    std::function<OutputSink(const std::string& terminal_id)> make_output_sink;
    // "terminal:added" after a recruit has started.
    std::function<void(const std::string& terminal_id, const std::string& name)> on_terminal_added;
    // "terminal:removed" after a dismiss.
    std::function<void(const std::string& terminal_id)> on_terminal_removed;
    // "connections:changed" whenever a request changed the rope list.
    std::function<void()> on_connections_changed;
};

} // namespace qv
