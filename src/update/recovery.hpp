#pragma once

#include <core/result.hpp>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

struct RecordEntry {
    std::string target; // a file name in the folder
    std::string staged; // the complete new file, until it is renamed over `target`
    std::string backup; // a second name of the old `target`; empty when there was none
};

struct InstallRecord {
    long pid = 0; // the installing process
    std::vector<RecordEntry> entries;
    // Set once a rename failed and the old files are being put back: the next start must go
    // on putting them back, not finish what was already partly undone.
    bool undo = false;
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

std::string record_text(const InstallRecord& record);
// Nothing for a text that is not a record whose targets are all among `programs` and whose
// other names all belong to its targets and its pid.
std::optional<InstallRecord> parse_record(std::string_view text,
                                          const ProgramNames& programs = shipped_programs());

// Writes the record into `folder`: a temporary file of the staged form, flushed, renamed
// into place, and the folder flushed, so it survives a power cut.
Status write_record(const std::filesystem::path& folder, const InstallRecord& record);
// Flushes a folder's entries (renames, new and removed names) to the disk.
void sync_folder(const std::filesystem::path& folder);
// Removes the record and flushes the folder: the install is complete (or undone).
Status remove_record(const std::filesystem::path& folder);

// Puts every target of `record` back to its old file after a failed rename. The record is
// first rewritten as an undo, so a kill or a failure midway leaves the next start knowing it
// must go on undoing; on success the record is removed. `step(-1 - i)` runs before entry i is
// put back (a seam for tests that kill it there).
Status undo_install(const std::filesystem::path& folder, InstallRecord record,
                    const std::function<void(int)>& step = {});

// Run at start, before this process has staged or downloaded anything: an install that a
// kill or a power cut interrupted is finished (or, when that fails, rolled back), and the
// staged, backup and download files of processes that no longer run are removed: only names
// this build makes for `programs`, never another file of the folder. An install of a process
// that still runs is left alone. A record that is not a regular file, cannot be parsed or names
// other files is renamed aside once (and reported), and the files it may have meant are kept.
Status recover_install(const std::filesystem::path& folder,
                       const ProgramNames& programs = shipped_programs());

// recover_install for the folder of this process's own program file, with that file's name
// among the programs; a failure is written to standard error after `who` and the start goes on.
void recover_at_start(const char* who);

} // namespace qv::update
