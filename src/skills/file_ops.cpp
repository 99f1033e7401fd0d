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

} // namespace

Status replace_file_content(const fs::path& p, std::string_view content) {
    DurableFileOptions options;
    options.follow_final_link = true;
    if (const auto failed = replace_file(p, content, options)) return err(sys_text(failed->code));
    return {};
}

Status remove_file_at_target(const fs::path& p) {
    auto resolved = resolve_final_link(p);
    if (!resolved) return err(resolved.error());
    if (::unlink(resolved->c_str()) != 0 && !is_not_found(errno)) return err(sys_text(errno));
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
