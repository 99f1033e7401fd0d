#pragma once

#include <roles/role.hpp>

#include <core/result.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The roles folder: the home folder joined with ".quorvane" and "roles", or
// "no home directory". Creates nothing.
Result<std::filesystem::path> roles_dir();

// Where the real project is, as written into role texts: HOME when set and valid text (also
// empty), else USERPROFILE likewise, else ".".
std::string home_dir_or_current();

// One plain path component: not empty, not "." or "..", without "\", "/", ":" or a NUL
// byte. Only such an id is ever joined onto the roles folder; a NUL would cut the path short.
bool is_valid_role_id(std::string_view id);

// Every role whose role.json reads, sorted by name (byte order, stable); empty without the
// folder. A role.json that could not be read now (descriptors used up, I/O error, ...) fails
// the listing with "read role.json of '<folder>': " and the system's text, so that no role
// is taken for gone; one read whole that gives no role is kept aside and left out.
Result<std::vector<Role>> list_roles(const std::filesystem::path& roles_folder);

// list_roles of roles_dir, or "no home directory".
Result<std::vector<Role>> read_roles();

// A new role under a fresh id: its folder, role.json, CLAUDE.md and AGENTS.md.
Result<Role> create_role(std::string_view name, std::string_view prompt);

// Rewrites the role's three files with a new prompt; the stored name is kept, the id given
// wins over the stored one.
Result<Role> update_role(const std::filesystem::path& roles_folder,
                         std::string_view project_location, const std::string& id,
                         const std::string& prompt);

// update_role with the prompt computed from the stored role while no other update of that
// role can run, so that a read-modify-write (an edit) never loses a concurrent one.
// An error from `next_prompt` is returned unchanged and nothing is written.
Result<Role>
update_role_with(const std::filesystem::path& roles_folder, std::string_view project_location,
                 const std::string& id,
                 const std::function<Result<std::string>(const Role& stored)>& next_prompt);

// Removes the role's folder with everything in it (a link is removed as a link). The error
// is the file system's text. The id must be valid.
Status remove_role_dir(const std::filesystem::path& roles_folder, const std::string& id);

// The role's folder as text (bytes that are not UTF-8 replaced by U+FFFD) when the id is valid
// and the folder exists; none otherwise, also without a home folder.
std::optional<std::string> role_dir_by_id(std::string_view id);

// The first role, in the list's order, whose name equals `name` byte for byte (no trimming);
// an empty name finds none.
std::optional<Role> find_role_by_name(const std::vector<Role>& roles, std::string_view name);

// Where a terminal started in the role named `name` runs: the roles folder's error text, or
// "no role named '{}'", or the role's folder (none when its folder is gone or its id is not
// valid).
Result<std::optional<std::string>> role_folder_by_name(std::string_view name);

} // namespace qv
