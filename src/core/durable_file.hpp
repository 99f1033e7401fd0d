#pragma once

#include <core/result.hpp>

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// How one writer wants its file replaced.
struct DurableFileOptions {
    // Write to the file that the target's last component finally names, so a linked file
    // stays a link; otherwise a link at the target is replaced, never followed.
    bool follow_final_link = false;
    // An existing regular file keeps its mode; otherwise (and for a new file) `new_mode`.
    bool keep_mode = true;
    mode_t new_mode = 0666; // before the umask
    // Flush to the disk before the rename; without it a power cut can leave an empty target.
    bool sync = true;
    // Stands in for the file name in the temporary file's name when the target has none.
    std::string_view fallback_name;
};

// Where a durable write stopped, and the system's error code.
struct DurableWriteFailure {
    enum class Step {
        Resolve, // following the target's links failed
        Temp,    // the temporary file could not be created or written
        Rename,  // the temporary file could not take the target's place
    };
    Step step;
    int code;
};

// The system calls that make a replacement durable. A test puts recording ones in their place
// to see that every writer's data reaches the disk before its rename; empty members are the
// system's own. Set only while no write runs.
struct DurableFileCalls {
    std::function<int(int fd)> fsync;
    std::function<int(const char* from, const char* to)> rename;
};

// The calls every durable write makes from now on; returns the ones before.
DurableFileCalls set_durable_file_calls(DurableFileCalls calls);

// Fills the temporary file through its descriptor; returns 0 or the system's error code.
using FileFiller = std::function<int(int fd)>;

// Replaces the target's content whole: after any failure or crash the target holds its old
// content or the complete new one. Writes ".<name>.tmp-<pid>" beside the target, created
// exclusively and without following a link (a clash takes another name), then renames it
// onto the target; a failed write removes its temporary file. The target's folder must exist.
std::optional<DurableWriteFailure> replace_file(const std::filesystem::path& target,
                                                std::string_view bytes,
                                                const DurableFileOptions& options = {});
std::optional<DurableWriteFailure> replace_file_with(const std::filesystem::path& target,
                                                     const FileFiller& fill,
                                                     const DurableFileOptions& options = {});

// Writes all of `bytes` to `fd`, retrying short writes and EINTR; 0 or the error code.
int write_all_errno(int fd, std::string_view bytes);

// The place a write through `p` lands: `p` with every link at its last component followed,
// also a dangling one. Fails (the system's text) after too many hops.
Result<std::filesystem::path> resolve_final_link(const std::filesystem::path& p);

// ".<name>.tmp-<pid>", and with `attempt` > 0 "-<attempt>" after it.
std::string temp_file_name(std::string_view name, long pid, unsigned attempt = 0);

// The process id in a file name of temp_file_name's form; none for any other name.
std::optional<long> temp_file_owner(std::string_view file_name);

// Removes the temporary files (files or links of temp_file_name's form, not folders) that
// processes which no longer run left in `folder`, as a crash does; returns how many.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder);

// Moves a file that is there but cannot be used to "<stem>-unreadable-<UTC time>[-n]<ext>"
// beside it, never over another file, so that nothing writes over what the user had; the
// new path, or the system's text.
Result<std::filesystem::path> move_aside(const std::filesystem::path& file);

// move_aside, logged: "<file> could not be read; kept as <copy>, <then>", or, when it could
// not be moved, "... could not be read nor moved aside (<why>); <otherwise>". True when moved.
bool keep_unreadable_aside(const std::filesystem::path& file, std::string_view then,
                           std::string_view otherwise);

// For a file that is left where it is: "<file> could not be read (<why>); <then>".
void log_unreadable(const std::filesystem::path& file, std::string_view why, std::string_view then);

} // namespace qv
