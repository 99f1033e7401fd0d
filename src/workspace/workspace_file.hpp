#pragma once

#include <core/json.hpp>
#include <core/result.hpp>

#include <filesystem>
#include <mutex>
#include <optional>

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

// The canvas as the page last changed it, while its save waits for the quiet interval. The
// page hands each changed document over at once; the end of the run writes the one still held.
// That end usually finds none (the page saves what is pending as the window closes), but when
// the display goes the page's web process goes with it, before it can be asked.
class PendingWorkspace {
public:
    void hold(json state);
    // The page saved its canvas: what it handed over before is older, or the same.
    void saved();
    // Writes the document held, if any, and forgets it.
    Status write();

private:
    std::mutex m_mutex;
    std::optional<json> m_state;
};

} // namespace qv
