#pragma once

#include <string>
#include <string_view>

namespace qv {

// The start-up scripts that make bash and zsh print OSC 133 markers, for a home folder text.
std::string bash_integration_script(std::string_view home);
std::string zsh_integration_script(std::string_view home);

} // namespace qv
