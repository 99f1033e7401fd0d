#pragma once

#include <core/json.hpp>
#include <core/result.hpp>

#include <filesystem>

namespace qv {

// <home>/.quorvane/workspaces/default/workspace.json, or "no home directory".
Result<std::filesystem::path> workspace_path();

// {"camera": {"x": 0, "y": 0, "zoom": 1}, "nodes": []}, a new value each call.
json default_workspace();

// The stored value as it is; the default document without a home folder, without a file,
// or for a damaged file (kept aside). A read that fails fails with "read workspace: " and
// the system's text, so that the page never saves over a canvas it did not get.
Result<json> load_workspace();

// Replaces workspace.json whole with the value in the file form.
Status save_workspace(const json& state);

} // namespace qv
