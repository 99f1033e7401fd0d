#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The start-up scripts that make bash and zsh print OSC 133 markers, for a home folder text.
std::string bash_integration_script(std::string_view home);
std::string zsh_integration_script(std::string_view home);

// "shell-integration" in ".quorvane" in the home folder's value (home_value), an empty value
// included (the folder is then relative to ours); none without a value.
std::optional<std::filesystem::path> shell_integration_folder();

} // namespace qv
