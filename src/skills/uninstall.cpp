/*
 * Removes the skill folders and cuts the pointer block out of each agent's instruction file.
 * Unlike installation, it clears every skill folder whether or not its agent is active. It also
 * checks every instruction file whether or not the agent's folder exists. Failures are gathered
 * and joined as in installation, and a file outside home is skipped with a notice.
 */
#include <skills/uninstall.hpp>

#include <skills/file_ops.hpp>
#include <skills/pointer_block.hpp>
#include <skills/targets.hpp>
#include <skills/texts.hpp>

#include <core/home.hpp>
#include <core/unicode.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace qv {

namespace fs = std::filesystem;

Status uninstall_skills_in(const fs::path& home, std::ostream& notices) {
    std::vector<std::string> errors;
    for (const auto& target : skill_targets(home)) {
        for (const auto& skill : skills()) {
            const fs::path folder = target.folder / skill.name;
            if (Status st = remove_tree(folder); !st)
                errors.push_back(error_item(folder, st.error()));
        }
    }

    for (const auto& target : pointer_targets(home)) {
        const FileText old = read_file_text(target.file);
        // A missing file has nothing to cut. A file without a block is also left untouched further
        // down.
        if (old.outcome == FileText::Outcome::Missing) continue;
        if (old.outcome == FileText::Outcome::Failed) {
            errors.push_back(error_item(target.file, old.error));
            continue;
        }
        const auto block = find_pointer_block(old.text);
        if (!block) continue;
        std::string_view before = std::string_view(old.text).substr(0, block->start);
        // Installation appends its block after "\n\n"; those go with it.
        if (before.ends_with("\n\n")) before.remove_suffix(2);
        // For example, "notes\n\n<block>\n" keeps "notes\n", and the text after the block stays as
        // it was.
        const std::string kept = std::string(before) + old.text.substr(block->end);

        const bool inside = is_inside_home(target.file, home);
        // A file left holding only white space is deleted rather than rewritten, so a file that
        // installation created for the block alone disappears again.
        if (!trim_unicode_whitespace(kept).empty()) {
            if (!inside) {
                notices << "quorvane: skipping pointer write outside home: "
                        << path_text(target.file) << "\n";
                continue;
            }
            Status st = create_folders(target.file.parent_path());
            if (st) st = write_user_file(target.file, kept);
            if (!st) errors.push_back(error_item(target.file, st.error()));
        } else {
            if (!inside) {
                notices << "quorvane: skipping pointer removal outside home: "
                        << path_text(target.file) << "\n";
                continue;
            }
            if (Status st = remove_file_at_target(target.file); !st)
                errors.push_back(error_item(target.file, st.error()));
        }
    }
    return join_errors(errors);
}

Status uninstall_skills(std::ostream& notices) {
    const auto home = skills_home();
    if (!home) return err(kNoHomeDirectory);
    return uninstall_skills_in(*home, notices);
}

} // namespace qv
