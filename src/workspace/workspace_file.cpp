#include <workspace/workspace_file.hpp>

#include <core/durable_file.hpp>
#include <core/read_file.hpp>
#include <workspace/data_dir.hpp>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace qv {

Result<std::filesystem::path> workspace_path() {
    auto dir = data_dir();
    if (!dir) return err(dir.error());
    return *dir / "workspaces" / "default" / "workspace.json";
}

json default_workspace() {
    return json{{"camera", json{{"x", 0}, {"y", 0}, {"zoom", 1}}}, {"nodes", json::array()}};
}

namespace {

// Set when a workspace.json that could not be read could not be moved aside either: saving
// then would replace the user's canvas with what was added since, so saves are refused.
std::atomic<bool> g_unreadable_kept_in_place{false};

// workspace-unreadable-<UTC time>[-n].json beside the file; the first name not taken.
std::filesystem::path aside_name(const std::filesystem::path& file) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const auto dir = file.parent_path();
    std::error_code ec;
    for (int n = 0;; ++n) {
        std::string name = std::string("workspace-unreadable-") + stamp +
                           (n ? "-" + std::to_string(n) : std::string()) + ".json";
        if (!std::filesystem::exists(std::filesystem::symlink_status(dir / name, ec)))
            return dir / name;
    }
}

// A file is there but gives no document: keep it under a clear name before anything can
// save over it, and say where it went.
void keep_aside(const std::filesystem::path& file) {
    const auto target = aside_name(file);
    std::error_code ec;
    std::filesystem::rename(file, target, ec);
    if (ec) {
        g_unreadable_kept_in_place = true;
        std::fprintf(stderr,
                     "quorvane: %s could not be read nor moved aside (%s); the canvas is not saved "
                     "until it is repaired or removed\n",
                     file.c_str(), ec.message().c_str());
        return;
    }
    std::fprintf(stderr,
                 "quorvane: %s could not be read; kept as %s, starting with an empty canvas\n",
                 file.c_str(), target.c_str());
}

} // namespace

json load_workspace() {
    auto path = workspace_path();
    if (!path) return default_workspace();
    // Writers killed mid-write leave temporary files; the data folder holds the preferences'.
    remove_stale_temp_files(path->parent_path());
    remove_stale_temp_files(*data_dir());
    std::error_code ec;
    const bool present = std::filesystem::exists(std::filesystem::symlink_status(*path, ec));
    auto text = read_utf8_file(*path);
    // A byte-order mark is accepted, or the next save would replace the canvas with an
    // empty one.
    json stored = text ? parse_json(*text) : json(json::value_t::discarded);
    if (stored.is_discarded()) {
        if (present) keep_aside(*path);
        return default_workspace();
    }
    return stored;
}

Status save_workspace(const json& state) {
    auto path = workspace_path();
    if (!path) return err(path.error());
    if (g_unreadable_kept_in_place)
        return err("workspace.json could not be read and is kept as it is: not saved over");
    return durable_write_json(*path, state, kWorkspaceWriteTexts);
}

} // namespace qv
