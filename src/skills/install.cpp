/*
 * Installs the skill files and the pointer blocks under a home folder. Skill files go into each
 * active skill folder. Pointer blocks are spliced into the instruction file of every agent whose
 * folder exists. Both passes add failures to one shared list, so one bad file never stops the
 * others. Only the start-up entry honours the environment switch.
 */
#include <skills/install.hpp>

#include <skills/file_ops.hpp>
#include <skills/pointer_block.hpp>
#include <skills/targets.hpp>
#include <skills/texts.hpp>

#include <core/home.hpp>
#include <core/unicode.hpp>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace qv {

namespace fs = std::filesystem;

namespace {

void install_skill_files(const fs::path& home, std::vector<std::string>& errors) {
    for (const auto& target : skill_targets(home)) {
        if (!target.active) continue;
        (void)remove_tree(target.folder / kLegacySkillName); // a failure here changes nothing
        for (const auto& skill : skills()) {
            const fs::path folder = target.folder / skill.name;
            const fs::path file = folder / "SKILL.md";
            // A missing or unreadable skill file is not an error here: it falls through to a full
            // rewrite, the same as an outdated one.
            const FileText current = read_file_text(file);
            if (current.outcome == FileText::Outcome::Read &&
                first_line_trimmed(current.text) == kSkillMarkerLine)
                continue; // current already; edits below the marker survive
            // The write runs only after the folder was created, so each file records at most one
            // error.
            Status st = create_own_folder(folder);
            if (st) st = write_own_file(file, skill.text);
            if (!st) errors.push_back(error_item(file, st.error()));
        }
    }
}

void install_pointer_blocks(const fs::path& home, std::ostream& notices,
                            std::vector<std::string>& errors) {
    for (const auto& target : pointer_targets(home)) {
        // An agent that is not installed gets no instruction file at all.
        if (!is_existing_folder(target.agent_folder)) continue;
        const FileText old = read_file_text(target.file);
        std::string text;
        switch (old.outcome) {
        case FileText::Outcome::Failed:
            errors.push_back(error_item(target.file, old.error));
            continue;
        case FileText::Outcome::Missing:
            text = std::string(kPointerBlock);
            break;
        case FileText::Outcome::Read:
            // An existing block of any version is replaced in place, keeping the text before and
            // after it byte for byte. Otherwise the block is appended after a blank line, or
            // written alone when the file holds only white space.
            if (auto block = find_pointer_block(old.text)) {
                text = old.text.substr(0, block->start);
                text += kPointerBlock;
                text += old.text.substr(block->end);
            } else if (!trim_unicode_whitespace(old.text).empty()) {
                text = old.text + "\n\n" + std::string(kPointerBlock);
            } else {
                text = std::string(kPointerBlock);
            }
            break;
        }
        // The new text is built before this check, so a read failure is still reported. For a file
        // that resolves outside home, only the write is skipped.
        if (!is_inside_home(target.file, home)) {
            notices << "quorvane: skipping pointer write outside home: " << path_text(target.file)
                    << "\n";
            continue;
        }
        Status st = create_folders(target.file.parent_path());
        if (st) st = write_user_file(target.file, text);
        if (!st) errors.push_back(error_item(target.file, st.error()));
    }
}

} // namespace

Status install_skills_in(const fs::path& home, std::ostream& notices) {
    std::vector<std::string> errors;
    install_skill_files(home, errors);
    install_pointer_blocks(home, notices, errors);
    return join_errors(errors);
}

Status install_skills_for_user(std::ostream& notices) {
    const auto home = skills_home();
    if (!home) return err(kNoHomeDirectory);
    return install_skills_in(*home, notices);
}

// Only the exact value "1" turns installation off; "true" or "0" still installs.
Status install_skills(std::ostream& notices) {
    const char* off = std::getenv("QUORVANE_NO_INSTALL_SKILLS");
    if (off && std::string_view(off) == "1") return {};
    return install_skills_for_user(notices);
}

Status install_skills() {
    return install_skills(std::cerr);
}

} // namespace qv
