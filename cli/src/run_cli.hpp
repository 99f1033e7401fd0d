#pragma once

#include "build_request.hpp"

namespace qv::cli {

// The whole call: words and environment from the process; returns the exit status.
int run_cli(int argc, char** argv);

} // namespace qv::cli
