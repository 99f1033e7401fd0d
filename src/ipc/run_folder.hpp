#pragma once

#include <core/result.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path system_temp_dir();

// Creates `dir` (and missing parents) with mode 0700. An existing `dir` is used only when it
// is a real folder, not a link, owned by this user and writable by nobody else: the folder
// goes first on every terminal's PATH, and the temporary folder is shared by all users.
Status make_private_run_dir(const std::filesystem::path& dir);

// "quorvane-" and eight lowercase hex digits: the folder of one run, in system_temp_dir().
bool is_run_dir_name(std::string_view name);

// The name of the run's socket in the abstract namespace: "<run folder name>.sock".
std::string run_socket_name(std::string_view run_dir_name);

// Removes a run's folder and everything in it, never following a link out of it.
void remove_run_dir(const std::filesystem::path& dir);

// Removes, in `temp`, the folders of runs that have ended: a run listens on its socket for as
// long as it lives, so a folder whose socket nobody listens on is finished. Only real folders
// of this user with a run's exact name are considered; a live run's folder is never touched.
void remove_ended_run_dirs(const std::filesystem::path& temp);

// Where the tool's executable was found, and whether the place needs the ownership check
// (it came from the search through the program's ancestors).
struct CliCandidate {
    std::filesystem::path path;
    bool from_ancestor_search = false;
};

// The first candidate that exists: `cli_src` (QUORVANE_CLI_SRC, unchanged), "quorvane" beside
// `program` (the running executable), then A/cli/target/P/quorvane for the program's folder
// and each ancestor A, P being the program folder's name (or "debug" when it is not UTF-8).
std::optional<CliCandidate> find_cli_candidate(const std::optional<std::string>& cli_src,
                                               const std::optional<std::filesystem::path>& program);

// True when `file` and every folder from its parent up to `top` belong to this user or root
// and are writable by nobody else.
bool is_trusted_place(const std::filesystem::path& file, const std::filesystem::path& top);

// Copies the tool found by find_cli_candidate (with the process's QUORVANE_CLI_SRC and own
// executable) to "quorvane" in `run_dir`; the copy's path, or none when nothing was found or
// the copy failed (then no other candidate is tried).
std::optional<std::filesystem::path> copy_cli_into(const std::filesystem::path& run_dir);

} // namespace qv
