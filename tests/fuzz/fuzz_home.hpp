#pragma once

// A scratch home for one fuzz run: HOME and TMPDIR point into a fresh folder, and no shell can
// start (every spawn fails at once), so handlers that start terminals never leave processes.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qv::fuzz {

// Removed when the run exits (libFuzzer ends with exit()), with whatever the handlers wrote.
inline std::string make_scratch_home() {
    static std::string made;
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base == '/' ? base : "/tmp") + "/qv-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(tmpl.data());
    if (!dir) std::abort();
    made = dir;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });
    ::setenv("HOME", dir, 1);
    ::setenv("TMPDIR", dir, 1);
    ::setenv("COMSPEC", "/nonexistent/shell", 1);
    ::unsetenv("USERPROFILE");
    return dir;
}

} // namespace qv::fuzz
