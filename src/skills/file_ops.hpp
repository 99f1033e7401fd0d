#pragma once

#include <core/durable_file.hpp> // resolve_final_link
#include <core/read_file.hpp>    // read_file_text
#include <core/result.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Why a file that is neither missing nor a regular file is not written or deleted.
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// Writes one of our own files (a skill file) whole (replace_file) as a regular file: a link in
// its place is replaced, never followed, so a planted link cannot aim the write at a FIFO, a
// device or a file elsewhere. A failed write never truncates the old file.
Status write_own_file(const std::filesystem::path& p, std::string_view content);

// Creates our own folder `p` (a skill's folder) and every missing folder above it. A link in
// its place is removed first, never followed, so the files written into it stay ours.
Status create_own_folder(const std::filesystem::path& p);

// Writes a user's file (a pointer file) whole in the place that `p` finally names, so a
// pointer file kept in a dotfiles folder stays a link and keeps its mode. Only a regular file
// is written, or a new one where nothing is; anything else is refused (kNotRegularFile, or the
// system's text for a folder).
Status write_user_file(const std::filesystem::path& p, std::string_view content);

// Deletes the regular file that `p` finally names; one already gone is no error, anything but
// a regular file is refused as by write_user_file.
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
