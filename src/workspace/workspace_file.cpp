#include <workspace/workspace_file.hpp>

#include <core/durable_file.hpp>
#include <workspace/data_dir.hpp>
#include <workspace/texts.hpp>

#include <atomic>
#include <utility>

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

} // namespace

Result<json> load_workspace() {
    auto path = workspace_path();
    if (!path) return default_workspace();
    // Writers killed mid-write leave temporary files; the data folder holds the preferences'.
    remove_stale_temp_files(path->parent_path());
    remove_stale_temp_files(*data_dir());
    auto stored = read_json_file(*path, "starting with an empty canvas",
                                 "the canvas is not saved until it is repaired or removed");
    if (stored.state == StoredJson::State::Failed) return err(texts::kReadWorkspace + stored.error);
    if (stored.state == StoredJson::State::KeptInPlace) g_unreadable_kept_in_place = true;
    if (stored.state != StoredJson::State::Value) return default_workspace();
    return std::move(stored.value);
}

Status save_workspace(const json& state) {
    auto path = workspace_path();
    if (!path) return err(path.error());
    if (g_unreadable_kept_in_place) return err(texts::kWorkspaceKeptInPlace);
    return durable_write_json(*path, state, kWorkspaceWriteTexts);
}

} // namespace qv
