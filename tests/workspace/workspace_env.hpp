#pragma once

#include <support/scoped_env.hpp>
#include <support/temp_dir.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// A scratch home folder for one test: HOME points at it, USERPROFILE is unset.
struct ScratchHome {
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv profile{"USERPROFILE", std::nullopt};
    std::filesystem::path data() const { return dir.path() / ".quorvane"; }
    std::filesystem::path notes() const { return data() / "workspaces" / "default" / "notes"; }
};

inline std::optional<std::string> slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Names of the entries of a folder, sorted.
std::vector<std::string> entries_of(const std::filesystem::path& folder);

// Whether a file named `prefix`... in `folder` holds exactly `bytes`: a damaged file kept aside.
inline bool kept_aside(const std::filesystem::path& folder, const std::string& prefix,
                       const std::string& bytes) {
    for (const auto& name : entries_of(folder))
        if (name.rfind(prefix, 0) == 0 && slurp(folder / name) == bytes) return true;
    return false;
}

} // namespace qv::test
