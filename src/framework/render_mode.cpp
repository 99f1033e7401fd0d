/*
 * Decides software rendering from environment variables first and, when they do not settle it,
 * from whether some DRM render node can actually be opened.
 */
#include <framework/render_mode.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace qv {

namespace {

bool set(const std::optional<std::string>& v) {
    // Unset, empty and "0" count as not set; any other value, "false" included, counts as set.
    return v && !v->empty() && *v != "0";
}

bool render_node_usable(const std::filesystem::path& dri) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dri, ec), end;
    // A missing or unreadable directory sets ec and ends the loop, which returns false and so
    // selects software rendering.
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("renderD", 0) != 0) continue;
        int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

} // namespace

bool software_rendering(const std::function<std::optional<std::string>(const char*)>& env,
                        const std::filesystem::path& dri) {
    // Only "0" and "1" decide; any other QUORVANE_GPU value falls through to the checks below.
    if (auto forced = env("QUORVANE_GPU"); forced && (*forced == "0" || *forced == "1"))
        return *forced == "0";
    if (set(env("LIBGL_ALWAYS_SOFTWARE")) || set(env("WEBKIT_DISABLE_COMPOSITING_MODE")))
        return true;
    return !render_node_usable(dri);
}

bool software_rendering() {
    return software_rendering([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

} // namespace qv
