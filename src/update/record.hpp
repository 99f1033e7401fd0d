#pragma once

#include <core/result.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The record an install keeps in the program's folder and the names of the files it makes there.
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

// What tells a process apart from a later one that got the same pid (pids come round again,
// and after a power cut they start over): when it started, in clock ticks since the boot, and
// which boot that was.
struct ProcessStart {
    std::uint64_t ticks = 0;
    std::string boot; // the kernel's boot id
    bool operator==(const ProcessStart&) const = default;
};

// The start of the process `pid`; nothing when there is none or it cannot be read.
std::optional<ProcessStart> process_start(long pid);

// Whether `pid` names a process that has not ended (one that died and waits to be reaped has).
bool process_runs(long pid);

struct InstallRecord {
    long pid = 0; // the installing process
    std::vector<RecordEntry> entries;
    // Set once a rename failed and the old files are being put back: the next start must go
    // on putting them back, not finish what was already partly undone.
    bool undo = false;
    // The installer's start; none in a record of a build that did not keep it.
    std::optional<ProcessStart> started = std::nullopt;
};

// The size and SHA-256 of a regular file, never followed through a link; an error for
// anything else.
Result<Digest> digest_of(const std::filesystem::path& path);

// The names whose files recovery may touch: the two programs.
using ProgramNames = std::vector<std::string>;
ProgramNames shipped_programs();

// ".<target>.new-<pid>-XXXXXX": the template of a staged file (mkostemp fills the X's).
std::string staged_template(std::string_view target, long pid);
// ".<target>.old-<pid>-<n>".
std::string backup_name(std::string_view target, long pid, unsigned n);
// ".update-<pid>-XXXXXX": the template of a download.
std::string download_template(long pid);

// A record is written in the form its builder wrote it: the third names the installer's start
// and each staged file's digest, the second only the digests, the first neither (an older
// build's record being rewritten as an undo).
std::string record_text(const InstallRecord& record);
// Any form. Nothing for a text that is not a record whose targets are all among `programs`
// and whose other names all belong to its targets and its pid.
std::optional<InstallRecord> parse_record(std::string_view text,
                                          const ProgramNames& programs = shipped_programs());

// Writes the record into `folder`: a temporary file of the staged form, flushed, renamed
// into place, and the folder flushed, so it survives a power cut.
Status write_record(const std::filesystem::path& folder, const InstallRecord& record);
// Flushes a folder's entries (renames, new and removed names) to the disk.
// Removes the record and flushes the folder: the install is complete (or undone).
Status remove_record(const std::filesystem::path& folder);

// Whose leftover a file name is: the process in a staged or backup name of one of `programs`,
// a download or a record being written, exactly as this build makes them; nothing for any
// other name.
std::optional<long> leftover_owner(std::string_view name, const ProgramNames& programs);

} // namespace qv::update
