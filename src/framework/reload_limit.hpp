#pragma once

#include <cstdint>
#include <string>

namespace qv {

// A page whose web process ended is loaded again, but not forever: a page that brings its
// process down at once would load without end. Loads count in a row while each process ends
// within a minute of its load; past the limit the window says so and lets the user load it.
class CrashReloads {
public:
    static constexpr int kMaxReloads = 3;
    static constexpr std::int64_t kResetUs = 60'000'000;

    struct Decision {
        bool reload = false;
        int ends = 0; // the ends in this row, this one included
    };

    // One end of the page's web process at `now_us` (a monotonic clock, microseconds).
    Decision on_end(std::int64_t now_us);

private:
    int m_reloads = 0;
    int m_ends = 0;
    std::int64_t m_last_reload = 0;
};

// The line for standard error when the limit stops the loads; `how` says how the process ended
// ("crashed", ...).
std::string reload_limit_log(const char* how, int ends);

// The page the window shows then: what happened, that the terminals run on, and a button that
// loads `start_url`.
std::string reload_limit_page(int ends, const std::string& start_url);

} // namespace qv
