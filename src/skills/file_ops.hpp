#pragma once

#include <core/durable_file.hpp> // resolve_final_link
#include <core/read_file.hpp>    // read_file_text
#include <core/result.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Replaces the file's whole content (replace_file) in the folder of the file that `p` finally
// names: a failed write never truncates it, a linked file stays a
// link, and an existing file keeps its mode. The error is the system's text.
Status replace_file_content(const std::filesystem::path& p, std::string_view content);

// Deletes the file that `p` finally names; one already gone is no error.
Status remove_file_at_target(const std::filesystem::path& p);

// Removes the folder `p` with everything in it; a link is removed as a link, never followed,
// a missing path is no error, and anything else (a plain file) is refused.
Status remove_tree(const std::filesystem::path& p);

// Creates `p` and every missing folder above it.
Status create_folders(const std::filesystem::path& p);

// "{path}: {error}" as the skills code reports a failed file; the path as lossless as UTF-8 allows.
std::string error_item(const std::filesystem::path& p, std::string_view error);

// Success when nothing failed, else the items joined with "; " in the order they arose.
Status join_errors(const std::vector<std::string>& items);

// A path as text, with bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

} // namespace qv
