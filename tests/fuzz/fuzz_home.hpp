#pragma once

// A scratch home for one fuzz run: HOME and TMPDIR point into a fresh folder, and no shell can
// start (every spawn fails at once), so handlers that start terminals never leave processes.

#include <cstdlib>
#include <string>

namespace qv::fuzz {

inline std::string make_scratch_home() {
    char tmpl[] = "/tmp/qv-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (!dir) std::abort();
    ::setenv("HOME", dir, 1);
    ::setenv("TMPDIR", dir, 1);
    ::setenv("COMSPEC", "/nonexistent/shell", 1);
    ::unsetenv("USERPROFILE");
    return dir;
}

} // namespace qv::fuzz
