/*
 * Reads the home folder from HOME, then USERPROFILE, in three forms that differ in how they treat
 * an empty or non-UTF-8 value.
 */
#include <core/home.hpp>

#include <core/utf8.hpp>

#include <cstdlib>

namespace qv {

namespace {

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    // Unset gives none, which callers treat differently from set but empty.
    if (!v) return std::nullopt;
    return std::string(v);
}

} // namespace

std::optional<std::string> home_value() {
    if (auto home = env_value("HOME")) return home;
    return env_value("USERPROFILE");
}

Result<std::filesystem::path> home_dir() {
    auto v = home_value();
    if (!v || v->empty()) return err(kNoHomeDirectory);
    return std::filesystem::path(*v);
}

std::optional<std::string> home_text() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        auto v = env_value(name);
        if (v && is_valid_utf8(*v)) return v;
    }
    return std::nullopt;
}

} // namespace qv
