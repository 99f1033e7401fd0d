#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace qv {

// Files read whole are refused beyond this size: a link to /dev/zero, or a file that grows
// while it is read, would otherwise be read until memory runs out.
inline constexpr std::size_t kMaxReadFileBytes = std::size_t{64} << 20;

// A file read as UTF-8 text: its text, the fact that it does not exist, or why it failed.
struct FileText {
    enum class Outcome { Read, Missing, Failed };
    Outcome outcome = Outcome::Failed;
    std::string text;  // when Read
    std::string error; // when Failed: the system's text, or "not a regular file"
    int code = 0;      // when Failed by a system call: its error code
    // Every byte was read: set when Read, and when Failed only because the bytes are not
    // UTF-8. A failure without it (no descriptor free, no memory, EIO, ...) says nothing about
    // what the file holds, so it must not be taken for damage.
    bool read_whole = false;
    // Something other than a regular file (a FIFO, a device, a refused link) stands there.
    bool not_regular = false;

    // The file itself is unfit, however often it is read: not a regular file, a folder, a
    // loop of links, beyond the size cap, or read whole and not UTF-8. Every other failure
    // (no descriptor free, no memory, EIO, ...) is the read's and may pass.
    bool unfit() const;
};

// Whether the last component of the path may be a link to the file.
enum class FinalLink { Follow, Refuse };

// Reads a regular file whole. The open does not block, so a FIFO named like the file cannot
// stall the reader; anything but a regular file fails, and so does a file beyond `max_bytes`
// ("File too large") or one that is not valid UTF-8. With FinalLink::Refuse a link at the
// path fails as "not a regular file".
FileText read_file_text(const std::filesystem::path& file,
                        std::size_t max_bytes = kMaxReadFileBytes,
                        FinalLink links = FinalLink::Follow);

// The same, quietly: the text, or none for a missing, unreadable or invalid file.
std::optional<std::string> read_utf8_file(const std::filesystem::path& file);

} // namespace qv
