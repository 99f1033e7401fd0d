#pragma once

#include <core/json.hpp>
#include <core/result.hpp>

#include <filesystem>

namespace qv {

// <home>/.quorvane/workspaces/default/workspace.json, or "no home directory".
Result<std::filesystem::path> workspace_path();

// {"camera": {"x": 0, "y": 0, "zoom": 1}, "nodes": []}, a new value each call.
json default_workspace();

// The stored value as it is, or the default document on any failure. Never fails.
json load_workspace();

// Replaces workspace.json whole with the value in the file form.
Status save_workspace(const json& state);

} // namespace qv
