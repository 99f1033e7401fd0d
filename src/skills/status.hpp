#pragma once

#include <core/json.hpp>

#include <filesystem>
#include <optional>

namespace qv {

// {"version", "state", "targets": [{"path", "kind", "state"}]} in that member order: every
// skill file of an active skill folder, then the instruction file of every agent whose
// folder exists. Only reads; never fails.
ordered_json skills_status_in(const std::optional<std::filesystem::path>& home);

} // namespace qv
