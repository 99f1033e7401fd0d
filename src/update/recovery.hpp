#pragma once

#include <core/result.hpp>

#include <sys/types.h>

#include <filesystem>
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

struct RecordEntry {
    std::string target; // a file name in the folder
    std::string staged; // the complete new file, until it is renamed over `target`
    std::string backup; // a second name of the old `target`; empty when there was none
};

struct InstallRecord {
    long pid = 0; // the installing process
    std::vector<RecordEntry> entries;
};

// ".<target>.new-<pid>-XXXXXX": the template of a staged file (mkostemp fills the X's).
std::string staged_template(std::string_view target, long pid);
// ".<target>.old-<pid>-<n>".
std::string backup_name(std::string_view target, long pid, unsigned n);
// ".update-<pid>-XXXXXX": the template of a download.
std::string download_template(long pid);

std::string record_text(const InstallRecord& record);
// Nothing for a text that is not a record whose names all belong to its targets and its pid.
std::optional<InstallRecord> parse_record(std::string_view text);

// Writes the record into `folder`: a temporary file of the staged form, flushed, renamed
// into place, and the folder flushed, so it survives a power cut.
Status write_record(const std::filesystem::path& folder, const InstallRecord& record);
// Flushes a folder's entries (renames, new and removed names) to the disk.
void sync_folder(const std::filesystem::path& folder);
// Removes the record and flushes the folder: the install is complete (or undone).
Status remove_record(const std::filesystem::path& folder);

// Run at start, before this process has staged or downloaded anything: an install that a
// kill or a power cut interrupted is finished (or, when that fails, rolled back), and the
// staged, backup and download files of processes that no longer run are removed. An install
// of a process that still runs is left alone. A damaged record leaves everything in place.
Status recover_install(const std::filesystem::path& folder);

// recover_install for the folder of this process's own program file; a failure is written
// to standard error after `who` and the start goes on.
void recover_at_start(const char* who);

} // namespace qv::update
