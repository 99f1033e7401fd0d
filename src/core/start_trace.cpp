#include <core/start_trace.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qv {
namespace {

struct TraceFile {
    std::mutex mutex;
    std::FILE* file = nullptr;
    TraceFile() {
        if (const char* path = std::getenv("QUORVANE_START_TRACE"); path && *path)
            file = std::fopen(path, "a");
    }
};

TraceFile& trace() {
    static TraceFile t;
    return t;
}

} // namespace

void start_mark(const char* phase) noexcept {
    // A trace is never worth a failed start: a lock that cannot be had leaves the stamp out.
    try {
        TraceFile& t = trace();
        if (!t.file) return;
        const auto now = std::chrono::duration<double, std::milli>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        std::lock_guard lock(t.mutex);
        std::fprintf(t.file, "%s %.1f\n", phase, now);
        // A start cut short (killed by the bench) still leaves what it reached.
        std::fflush(t.file);
    } catch (...) {
    }
}

} // namespace qv
