#pragma once

#include <core/result.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

// The file operations the updater and the start-up recovery share: both write into the
// program's folder and name their files by decimal numbers.
namespace qv::update {

// "<what> <path>: <the text of errno>".
std::string errno_text(const std::string& what, const std::filesystem::path& path);

// A number as std::to_string writes it: only such names are ours ("04000005" is not).
bool is_decimal(std::string_view s);

// Whether all of `data` was written, going on after a signal; errno tells a failure.
bool wrote_all(int fd, const char* data, std::size_t len);

// A new file in `folder`, private until it is complete; `name` ends in the six X's that
// mkostemp fills.
Result<std::pair<int, std::filesystem::path>> temp_in(const std::filesystem::path& folder,
                                                      const std::string& name);

void remove_quietly(const std::filesystem::path& p);

// Flushes a folder's entries (renames, new and removed names) to the disk.
void sync_folder(const std::filesystem::path& folder);

// The exclusive lock of the program's folder, held by an install while it swaps files and by
// the start-up recovery: two starts at once must not both finish (or undo) one install. A
// lock of the folder itself, not of a file in it: it adds no name to the folder, and the
// kernel drops it when its holder dies, so a kill never leaves it stale.
class FolderLock {
public:
    // Waits until no other process holds it.
    static Result<FolderLock> take(const std::filesystem::path& folder);
    FolderLock(FolderLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FolderLock& operator=(FolderLock&&) = delete;
    FolderLock(const FolderLock&) = delete;
    ~FolderLock();

private:
    explicit FolderLock(int fd) : m_fd(fd) {}
    int m_fd;
};

} // namespace qv::update
