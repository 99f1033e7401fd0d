#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qv {

// The whole content of a regular file, or none when it cannot be opened or read. Anything
// but a regular file (a folder, a FIFO that would block the reader) gives none.
std::optional<std::string> read_regular_file(const std::filesystem::path& file);

// The same, and none unless the content is valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& file);

} // namespace qv
