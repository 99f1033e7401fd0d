#pragma once

#include <core/result.hpp>

#include <update/files.hpp>
#include <update/record.hpp>

#include <filesystem>
#include <functional>

// What an install leaves in the program's folder and what the next start does with it. Both
// programs link this part: it needs neither the network nor a display, and nothing of core
// beyond its header-only result type.
namespace qv::update {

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
// when all its renames were done. An install is interrupted when its installer is gone: the
// pid names no process, or one of another start (a record of an older build has only the pid).
// Then the staged, backup and download files of processes that
// no longer run are removed: only names exactly as this build makes them for `programs` (no
// leading zeros), never another file of the folder. An install of a process
// that still runs is left alone. A record that is not a regular file, cannot be parsed or names
// other files is renamed aside once (and reported), and the files it may have meant are kept.
// Whatever it settles, removes or leaves alone it tells `log` in a sentence; a failure is the
// error.
Status recover_install(const std::filesystem::path& folder,
                       const ProgramNames& programs = shipped_programs(),
                       const std::function<void(const std::string&)>& log = {});

// recover_install for the folder of this process's own program file, with that file's name
// among the programs; what it did and a failure are written to standard error after `who`, and
// the start goes on.
void recover_at_start(const char* who);

} // namespace qv::update
