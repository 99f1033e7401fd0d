#pragma once

#include <core/result.hpp>

#include <filesystem>

namespace qv {

inline constexpr const char* kNoHomeDirectory = "no home directory";

// HOME when set (even empty), else USERPROFILE; an empty or missing value is "no home directory".
Result<std::filesystem::path> home_dir();

} // namespace qv
