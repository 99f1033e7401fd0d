#pragma once

namespace qv {

struct RunOptions {
    bool allow_automation = false;
};

// Start-up: creates the shared states, the window and the setup step, runs the event loop.
// Returns the exit code: 0 after a normal end, 101 after a fatal error.
int run(const RunOptions& options);

} // namespace qv
