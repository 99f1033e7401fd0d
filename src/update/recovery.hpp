#pragma once

#include <core/result.hpp>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What an install leaves in the program's folder and what the next start does with it. Both
// programs link this part: it needs neither the network nor a display, and nothing of core
// beyond its header-only result type.
namespace qv::update {

// The record an install makes durable in the program's folder before its first rename.
inline constexpr std::string_view kInstallRecord = ".quorvane-install";

// The file names of the two programs as they ship. A release holds only the running program
// (by its own file name, which a test build changes) and the tool.
inline constexpr const char* kProgramName = "Quorvane";
inline constexpr const char* kToolName = "quorvane";

// What the verified release held for one file.
struct Digest {
    std::uint64_t size = 0;
    std::string sha256; // 64 lowercase hex digits
    bool operator==(const Digest&) const = default;
};

struct RecordEntry {
    std::string target; // a file name in the folder
    std::string staged; // the complete new file, until it is renamed over `target`
    std::string backup; // a second name of the old `target`; empty when there was none
    // The staged file as it was written; none in a record of a build that did not keep it.
    std::optional<Digest> digest;
};

struct InstallRecord {
    long pid = 0; // the installing process
    std::vector<RecordEntry> entries;
    // Set once a rename failed and the old files are being put back: the next start must go
    // on putting them back, not finish what was already partly undone.
    bool undo = false;
};

// The size and SHA-256 of a regular file, never followed through a link; an error for
// anything else.
Result<Digest> digest_of(const std::filesystem::path& path);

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

// The names whose files recovery may touch: the two programs.
using ProgramNames = std::vector<std::string>;
ProgramNames shipped_programs();

// ".<target>.new-<pid>-XXXXXX": the template of a staged file (mkostemp fills the X's).
std::string staged_template(std::string_view target, long pid);
// ".<target>.old-<pid>-<n>".
std::string backup_name(std::string_view target, long pid, unsigned n);
// ".update-<pid>-XXXXXX": the template of a download.
std::string download_template(long pid);

// A record whose entries all carry digests is written in the second form, one that lacks them
// (an older build's record being rewritten as an undo) in the first, as that build wrote it.
std::string record_text(const InstallRecord& record);
// Either form. Nothing for a text that is not a record whose targets are all among `programs`
// and whose other names all belong to its targets and its pid.
std::optional<InstallRecord> parse_record(std::string_view text,
                                          const ProgramNames& programs = shipped_programs());

// Writes the record into `folder`: a temporary file of the staged form, flushed, renamed
// into place, and the folder flushed, so it survives a power cut.
Status write_record(const std::filesystem::path& folder, const InstallRecord& record);
// Flushes a folder's entries (renames, new and removed names) to the disk.
void sync_folder(const std::filesystem::path& folder);
// Removes the record and flushes the folder: the install is complete (or undone).
Status remove_record(const std::filesystem::path& folder);

// Puts every target of `record` back to its old file after a failed rename; the caller holds
// the folder's lock. The record is first rewritten as an undo, so a kill or a failure midway
// leaves the next start knowing it must go on undoing; on success the record is removed. A
// target that had no old file is removed only when it is the staged file by its digest.
// `step(-1 - i)` runs before entry i is put back (a seam for tests that kill it there).
Status undo_install(const std::filesystem::path& folder, InstallRecord record,
                    const std::function<void(int)>& step = {});

// Run at start, before this process has staged or downloaded anything. When there is a record,
// under the folder's lock and read again: an install that a kill or a power cut interrupted is
// finished when every staged file still matches its digest (or is already renamed in), and
// otherwise rolled back; a record of an older build, which kept no digests, is finished only
// when all its renames were done. Then the staged, backup and download files of processes that
// no longer run are removed: only names exactly as this build makes them for `programs` (no
// leading zeros), never another file of the folder. An install of a process
// that still runs is left alone. A record that is not a regular file, cannot be parsed or names
// other files is renamed aside once (and reported), and the files it may have meant are kept.
Status recover_install(const std::filesystem::path& folder,
                       const ProgramNames& programs = shipped_programs());

// recover_install for the folder of this process's own program file, with that file's name
// among the programs; a failure is written to standard error after `who` and the start goes on.
void recover_at_start(const char* who);

} // namespace qv::update
