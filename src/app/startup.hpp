#pragma once

#include <core/invoke.hpp>

#include <functional>

namespace qv {

class AppHandle;
struct AppContext;

struct RunOptions {
    bool allow_automation = false;
    // Test-only builds add commands of their own here; the shipped program has none.
    std::function<bool(InvokeRequest&, AppHandle&)> test_commands;
    // Test-only builds point the updater at a test feed here; the shipped program does not.
    std::function<void(AppContext&)> adjust_context;
    // Runs with the exit code when the process ends without run() returning (WebKit gave up
    // on a lost display, after the end ran).
    std::function<void(int)> on_forced_exit;
};

// Start-up: creates the shared states, the window and the setup step, runs the event loop.
// Returns the exit code: 0 after a normal end, 101 after a fatal error.
int run(const RunOptions& options);

} // namespace qv
