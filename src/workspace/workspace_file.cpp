#include <workspace/workspace_file.hpp>

#include <core/read_file.hpp>
#include <workspace/data_dir.hpp>

namespace qv {

Result<std::filesystem::path> workspace_path() {
    auto dir = data_dir();
    if (!dir) return err(dir.error());
    return *dir / "workspaces" / "default" / "workspace.json";
}

json default_workspace() {
    return json{{"camera", json{{"x", 0}, {"y", 0}, {"zoom", 1}}}, {"nodes", json::array()}};
}

json load_workspace() {
    auto path = workspace_path();
    if (!path) return default_workspace();
    auto text = read_utf8_file(*path);
    if (!text) return default_workspace();
    // A byte-order mark is accepted, or the next save would replace the canvas with an
    // empty one.
    json stored = parse_json(*text);
    if (stored.is_discarded()) return default_workspace();
    return stored;
}

Status save_workspace(const json& state) {
    auto path = workspace_path();
    if (!path) return err(path.error());
    return durable_write_json(*path, state, kWorkspaceWriteTexts);
}

} // namespace qv
