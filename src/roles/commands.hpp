#pragma once

#include <core/json.hpp>
#include <core/result.hpp>

#include <string>

// The front end's role commands, with their arguments already taken.
namespace qv::cmd {

// [{"id", "name"}] sorted by name, or "no home directory".
Result<json> roles_list();

// The new role's {"id", "name"}, or the store's error text.
Result<json> roles_create(const std::string& name, const std::string& prompt);

} // namespace qv::cmd
