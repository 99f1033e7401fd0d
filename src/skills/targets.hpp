#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace qv {

// A folder that holds one sub-folder per skill, and whether an agent that reads it is installed.
struct SkillTarget {
    std::filesystem::path folder;
    bool active = false;
};

// An agent's configuration folder and its global instruction file.
struct PointerTarget {
    std::filesystem::path agent_folder;
    std::filesystem::path file;
};

// HOME when set (even empty), else USERPROFILE; none when the chosen value is empty or unset.
std::optional<std::filesystem::path> skills_home();

// A path that names a folder once links are followed; errors count as "no".
bool is_existing_folder(const std::filesystem::path& p);

// ~/.claude/skills, then ~/.agents/skills; always two entries.
std::vector<SkillTarget> skill_targets(const std::filesystem::path& home);

// The four agents' instruction files, whatever exists; always four entries.
std::vector<PointerTarget> pointer_targets(const std::filesystem::path& home);

// Whether `path` stays inside `home` once every link on the way is resolved, also for a
// path that does not exist yet. Guards every write and removal of a pointer file.
bool is_inside_home(const std::filesystem::path& path, const std::filesystem::path& home);

} // namespace qv
