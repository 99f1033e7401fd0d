#pragma once

#include <core/result.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace qv {

inline constexpr const char* kNoHomeDirectory = "no home directory";

// The one home-folder rule: HOME when it is set (even to an empty value), else USERPROFILE
// when it is set; none when neither is. The value is taken as the system gives it (it need
// not be UTF-8). Every caller starts from this value and states what it makes of an empty one.
std::optional<std::string> home_value();

// home_value as a path when it is not empty; else "no home directory". The data folder, the
// notes folder, workspace.json, the roles folder and the skills use it.
Result<std::filesystem::path> home_dir();

// The home folder as text: HOME when it is set and valid UTF-8 (even empty), else USERPROFILE
// on the same terms; none otherwise. The working folder of front-end terminals and the
// project location in role texts use it.
std::optional<std::string> home_text();

} // namespace qv
