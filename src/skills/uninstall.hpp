#pragma once

#include <core/result.hpp>

#include <filesystem>
#include <iosfwd>

namespace qv {

// Removes both skills from both skill folders and cuts the pointer block out of every
// agent's instruction file, deleting a file that held nothing else.
Status uninstall_skills_in(const std::filesystem::path& home, std::ostream& notices);

// The same under the skills home folder, or "no home directory".
Status uninstall_skills(std::ostream& notices);

} // namespace qv
