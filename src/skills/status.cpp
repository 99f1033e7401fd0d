/*
 * Reports the state of every skill file and pointer file without writing anything. Each file is
 * current, outdated or missing, judged by its first line or its start marker. The overall state is
 * the worst of them: missing beats outdated, which beats current.
 */
#include <skills/status.hpp>

#include <skills/file_ops.hpp>
#include <skills/pointer_block.hpp>
#include <skills/targets.hpp>
#include <skills/texts.hpp>

#include <string>

namespace qv {

namespace fs = std::filesystem;

namespace {

ordered_json target_status(const fs::path& file, const char* kind, const char* state) {
    ordered_json t = ordered_json::object();
    t["path"] = path_text(file);
    t["kind"] = kind;
    t["state"] = state;
    return t;
}

const char* skill_state(const fs::path& file) {
    const FileText f = read_file_text(file);
    // A file that cannot be read counts as missing, just like an absent one.
    if (f.outcome != FileText::Outcome::Read) return "missing";
    return first_line_trimmed(f.text) == kSkillMarkerLine ? "current" : "outdated";
}

const char* pointer_state(const fs::path& file) {
    const FileText f = read_file_text(file);
    if (f.outcome != FileText::Outcome::Read) return "missing";
    // The exact start line of this version means current. A start line of another version, found
    // by its prefix, means outdated.
    if (f.text.find(kPointerStartLine) != std::string::npos) return "current";
    if (f.text.find(kPointerStartPrefix) != std::string::npos) return "outdated";
    return "missing";
}

} // namespace

ordered_json skills_status_in(const std::optional<fs::path>& home) {
    ordered_json targets = ordered_json::array();
    if (home) {
        for (const auto& target : skill_targets(*home)) {
            if (!target.active) continue;
            for (const auto& skill : skills()) {
                const fs::path file = target.folder / skill.name / "SKILL.md";
                targets.push_back(target_status(file, "skill", skill_state(file)));
            }
        }
        for (const auto& target : pointer_targets(*home)) {
            if (!is_existing_folder(target.agent_folder)) continue;
            targets.push_back(target_status(target.file, "pointer", pointer_state(target.file)));
        }
    }

    std::string overall = "current";
    // An empty target list counts as missing. States current, outdated, missing give missing,
    // stopping at the first missing; current, outdated gives outdated.
    if (targets.empty()) overall = "missing";
    for (const auto& t : targets) {
        if (t["state"] == "missing") {
            overall = "missing";
            break;
        }
        if (t["state"] == "outdated") overall = "outdated";
    }

    ordered_json out = ordered_json::object();
    out["version"] = kSkillVersion;
    out["state"] = overall;
    out["targets"] = std::move(targets);
    return out;
}

} // namespace qv
