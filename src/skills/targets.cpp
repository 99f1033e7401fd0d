#include <skills/targets.hpp>

#include <core/home.hpp>

#include <system_error>

namespace qv {

namespace fs = std::filesystem;

namespace {

// As many hops as the kernel follows before ELOOP; a longer chain is treated as unresolvable.
constexpr int kMaxLinkHops = 40;

bool is_inside(const fs::path& p, const fs::path& base) {
    auto pi = p.begin();
    for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
        if (bi->empty()) continue; // a trailing separator on the home folder
        if (pi == p.end() || *pi != *bi) return false;
    }
    return true;
}

} // namespace

std::optional<fs::path> skills_home() {
    auto home = home_dir();
    if (!home) return std::nullopt;
    return std::move(home).value();
}

bool is_existing_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::vector<SkillTarget> skill_targets(const fs::path& home) {
    const bool agents_active = is_existing_folder(home / ".agents") ||
                               is_existing_folder(home / ".codex") ||
                               is_existing_folder(home / ".config" / "opencode");
    return {
        {home / ".claude" / "skills", is_existing_folder(home / ".claude")},
        {home / ".agents" / "skills", agents_active},
    };
}

std::vector<PointerTarget> pointer_targets(const fs::path& home) {
    const fs::path opencode = home / ".config" / "opencode";
    return {
        {home / ".claude", home / ".claude" / "CLAUDE.md"},
        {home / ".codex", home / ".codex" / "AGENTS.md"},
        {opencode, opencode / "AGENTS.md"},
        {home / ".gemini", home / ".gemini" / "GEMINI.md"},
    };
}

bool is_inside_home(const fs::path& path, const fs::path& home) {
    std::error_code ec;
    const fs::path canonical_home = fs::canonical(home, ec);
    if (ec) return false;

    // Walk up to the nearest part that exists, remembering what is below it.
    std::vector<fs::path> remembered; // innermost first
    fs::path current = path;
    int hops = 0;
    fs::path base;
    for (;;) {
        base = fs::canonical(current, ec);
        if (!ec) break;
        // A dangling link is not a missing part: writing through it would create its target,
        // wherever that is. Follow it, so the decision is made on the place written to.
        if (fs::is_symlink(fs::symlink_status(current, ec))) {
            if (++hops > kMaxLinkHops) return false;
            const fs::path target = fs::read_symlink(current, ec);
            if (ec) return false;
            current = target.is_absolute() ? target : current.parent_path() / target;
            continue;
        }
        const fs::path name = current.filename();
        if (name.empty() || name == "..") return false;
        if (name != ".") remembered.push_back(name);
        fs::path parent = current.parent_path();
        if (parent.empty() || parent == current) return false;
        current = std::move(parent);
    }

    for (auto it = remembered.rbegin(); it != remembered.rend(); ++it)
        base /= *it;
    return is_inside(base, canonical_home);
}

} // namespace qv
