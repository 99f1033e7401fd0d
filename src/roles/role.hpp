#pragma once

#include <core/json.hpp>
#include <core/result.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A reusable assignment: its id (a version 4 UUID, also its folder's name), name and prompt.
struct Role {
    std::string id;
    std::string name;
    std::string prompt;
};

// role.json: an object with "id", "name", "prompt" in that order, in the file form.
Result<std::string> role_to_json(const Role& role);

// Reads role.json: an object with the three members as strings in any order (others
// ignored), or an array of exactly three strings. A missing, repeated or non-string member
// fails. The JSON library keeps the last of two equal keys, so repeats are counted apart.
std::optional<Role> role_from_json(std::string_view text);

// {"id", "name"} as the front end lists roles.
json role_summary(const Role& role);

// The text of CLAUDE.md and AGENTS.md: the prompt and where the real project is.
std::string role_text(std::string_view prompt, std::string_view project_location);

} // namespace qv
