/*
 * Error texts and file names for the role store. Most are prefixes: the caller appends a system
 * error, or wraps an id or name in quotes. The two helpers build the quoted "not found" forms.
 */
#pragma once

// The role store's own texts, byte for byte.

#include <string>
#include <string_view>

namespace qv::texts {

inline constexpr const char* kRoleNameEmpty = "role name must not be empty";
inline constexpr const char* kCreateRoleDir = "create role dir: ";
inline constexpr const char* kWriteRoleJson = "write role.json: ";
inline constexpr const char* kReadRolesDir = "read roles dir: ";
inline constexpr const char* kReadRoleJson = "read role.json of '"; // + id + "': " + error
inline constexpr const char* kWriteClaudeMd = "write CLAUDE.md: ";
inline constexpr const char* kWriteAgentsMd = "write AGENTS.md: ";
inline constexpr const char* kNoRoleWithId = "no role with id '"; // + id + "'"
inline constexpr const char* kRoleUnreadable = "role '";          // + id + "' is unreadable"
inline constexpr const char* kNoRoleNamed = "no role named '";    // + name + "'"
inline constexpr const char* kRoleNotListed = "the role is not listed until it is repaired";
inline constexpr const char* kRecruitRequiresName = "recruit requires a name";

// Builds the message for a name lookup that found nothing. For example, the name dev gives: no
// role named 'dev'.
inline std::string no_role_named(std::string_view name) {
    return std::string(kNoRoleNamed).append(name).append("'");
}
// Same shape for an id: the prefix, the id as given, then a closing quote. An empty id still
// yields the two quotes.
inline std::string no_role_with_id(std::string_view id) {
    return std::string(kNoRoleWithId).append(id).append("'");
}

inline constexpr const char* kRoleJson = "role.json";
inline constexpr const char* kClaudeMd = "CLAUDE.md";
inline constexpr const char* kAgentsMd = "AGENTS.md";

} // namespace qv::texts
