#pragma once

#include <core/result.hpp>

#include <filesystem>
#include <iosfwd>

namespace qv {

// Puts both skills into every skill folder in use and writes the pointer block into the
// instruction file of every agent whose folder exists. Failed files are collected as
// "{path}: {error}" joined with "; "; skips outside the home folder go to `notices`.
Status install_skills_in(const std::filesystem::path& home, std::ostream& notices);

// The start-up entry: nothing at all when QUORVANE_NO_INSTALL_SKILLS is exactly "1".
Status install_skills();
Status install_skills(std::ostream& notices);

// The user's request: the same without the environment switch.
Status install_skills_for_user(std::ostream& notices);

} // namespace qv
