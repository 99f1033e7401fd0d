/*
 * Lists one folder for the page's file tree. list_dir_folder picks the folder, and readdir yields
 * each entry with a UTF-8 name, a folder flag and a path joined from the shown folder. A stable
 * sort then puts folders first and orders by a lower-case key computed once per entry.
 * to_json_value turns the result into the page's array of objects.
 */
#include <commands/list_dir.hpp>

#include <core/home.hpp>
#include <core/unicode.hpp>
#include <core/utf8.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace qv {

json to_json_value(const FileTreeEntry& e) {
    return json{{"name", e.name}, {"is_dir", e.is_dir}, {"path", e.path}};
}

json to_json_value(const std::vector<FileTreeEntry>& entries) {
    json out = json::array();
    for (const auto& e : entries)
        out.push_back(to_json_value(e));
    return out;
}

std::string list_dir_folder(const std::string& path) {
    // A path of only whitespace counts as blank; a path that is not blank is returned untrimmed.
    if (!trim_unicode_whitespace(path).empty()) return path;
    auto home = home_value();
    if (!home || home->empty()) return ".";
    return *home;
}

namespace {

// Without d_type (some file systems) ask lstat, which, like d_type, does not follow links.
bool entry_is_dir(DIR* dir, const dirent* e) {
    if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISDIR(st.st_mode);
}

std::string join(const std::string& folder, const std::string& name) {
    // Avoids a doubled slash: folder "/" and name "etc" give "/etc", not "//etc"; an empty folder
    // gives the bare name.
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

} // namespace

Result<std::vector<FileTreeEntry>> list_dir(const std::string& path) {
    const std::string folder = list_dir_folder(path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        int e = errno;
        return err("read_dir " + to_valid_utf8(folder) + ": " + std::strerror(e));
    }
    struct Keyed {
        FileTreeEntry entry;
        std::string key;
    };
    std::vector<Keyed> found;
    const std::string shown_folder = to_valid_utf8(folder);
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        // A failing read ends the listing quietly: what was read so far is still useful.
        if (!e) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        FileTreeEntry entry;
        entry.name = to_valid_utf8(e->d_name);
        entry.is_dir = entry_is_dir(dir, e);
        entry.path = join(shown_folder, entry.name);
        // The key is computed once here rather than in every comparison the sort makes.
        std::string key = to_lower_full(entry.name);
        found.push_back({std::move(entry), std::move(key)});
    }
    ::closedir(dir);
    std::stable_sort(found.begin(), found.end(), [](const Keyed& x, const Keyed& y) {
        // Folders sort before files; entries with equal keys keep readdir's order because the sort
        // is stable.
        if (x.entry.is_dir != y.entry.is_dir) return x.entry.is_dir;
        return x.key < y.key;
    });
    std::vector<FileTreeEntry> out;
    out.reserve(found.size());
    for (auto& k : found)
        out.push_back(std::move(k.entry));
    return out;
}

} // namespace qv
