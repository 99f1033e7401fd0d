#pragma once

#include <core/json.hpp>
#include <core/result.hpp>

#include <string>
#include <vector>

namespace qv {

// One entry of a directory listing for the page's file-tree nodes.
struct FileTreeEntry {
    std::string name;
    bool is_dir = false;
    std::string path;
};

json to_json_value(const FileTreeEntry& e);
json to_json_value(const std::vector<FileTreeEntry>& entries);

// The folder a listing of `path` reads: `path` itself unless it is blank, else HOME, else
// USERPROFILE, where a set but empty value (or neither set) means ".".
std::string list_dir_folder(const std::string& path);

// The entries of one folder, folders first, then by the full lower-case form of the name.
// Links are never followed (a link to a folder is not a folder). Fails with
// "read_dir {folder}: {error}" when the folder cannot be opened.
Result<std::vector<FileTreeEntry>> list_dir(const std::string& path);

} // namespace qv
