#include <skills/file_ops.hpp>

#include <core/durable_file.hpp>
#include <core/utf8.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

std::string sys_text(int e) {
    return std::strerror(e);
}

bool is_not_found(int e) {
    return e == ENOENT || e == ENOTDIR;
}

// The place a write or removal through `p` lands, when that is a regular file or nothing yet.
// A FIFO would be replaced by a file, and a device (as root) deleted or replaced.
Result<fs::path> regular_or_missing_target(const fs::path& p) {
    auto resolved = resolve_final_link(p);
    if (!resolved) return err(resolved.error());
    struct stat st {};
    if (::lstat(resolved->c_str(), &st) != 0) {
        if (is_not_found(errno)) return resolved;
        return err(sys_text(errno));
    }
    if (S_ISDIR(st.st_mode)) return err(sys_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return err(std::string(kNotRegularFile));
    return resolved;
}

Status write_file(const fs::path& target, std::string_view content) {
    if (const auto failed = replace_file(target, content)) return err(sys_text(failed->code));
    return {};
}

} // namespace

Status write_own_file(const fs::path& p, std::string_view content) {
    return write_file(p, content);
}

Status create_own_folder(const fs::path& p) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(p, ec)) && !fs::remove(p, ec) && ec)
        return err(ec.message());
    return create_folders(p);
}

Status write_user_file(const fs::path& p, std::string_view content) {
    auto target = regular_or_missing_target(p);
    if (!target) return err(target.error());
    return write_file(*target, content);
}

Status remove_file_at_target(const fs::path& p) {
    auto target = regular_or_missing_target(p);
    if (!target) return err(target.error());
    if (::unlink(target->c_str()) != 0 && !is_not_found(errno)) return err(sys_text(errno));
    return {};
}

Status remove_tree(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (ec) return is_not_found(ec.value()) ? Status{} : Status(err(ec.message()));
    if (!fs::exists(st)) return {};
    // Only a folder (or a link, removed as such) is ours to remove: a plain file that happens
    // to bear a skill's name stays.
    if (!fs::is_directory(st) && !fs::is_symlink(st)) return err(sys_text(ENOTDIR));
    fs::remove_all(p, ec);
    if (ec && !is_not_found(ec.value())) return err(ec.message());
    return {};
}

Status create_folders(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return err(ec.message());
    return {};
}

std::string path_text(const fs::path& p) {
    return to_valid_utf8(p.native());
}

std::string error_item(const fs::path& p, std::string_view error) {
    return path_text(p) + ": " + std::string(error);
}

Status join_errors(const std::vector<std::string>& items) {
    if (items.empty()) return {};
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += "; ";
        text += item;
    }
    return err(std::move(text));
}

} // namespace qv
