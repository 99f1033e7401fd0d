#include <core/home.hpp>

#include <cstdlib>

namespace qv {

Result<std::filesystem::path> home_dir() {
    const char* v = std::getenv("HOME");
    if (!v) v = std::getenv("USERPROFILE");
    if (!v || !*v) return err(kNoHomeDirectory);
    return std::filesystem::path(v);
}

} // namespace qv
