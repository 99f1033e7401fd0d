#pragma once

#include <core/json.hpp>
#include <core/result.hpp>

namespace qv::cmd {

// The front end's skills commands. Each takes no arguments.

// The status of the skills home folder; never fails.
Result<json> skills_status();
// Installs (ignoring QUORVANE_NO_INSTALL_SKILLS); null on success.
Result<json> skills_install();
// Removes what installation wrote; null on success.
Result<json> skills_uninstall();

} // namespace qv::cmd
