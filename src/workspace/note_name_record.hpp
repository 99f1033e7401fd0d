#pragma once

#include <core/result.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace qv {

// The record of note names beside the notes: file name -> note name, for every note whose
// file does not bear its name. More than one program may keep notes in one folder, so the
// record is never written from memory: each change reads it from disk, changes it and writes
// it back whole, under a lock that every store of the folder takes (a flock on the folder,
// and a mutex for the threads of this one).
class NoteNameRecord {
public:
    using Entries = std::map<std::string, std::string>;

    explicit NoteNameRecord(std::filesystem::path folder);

    // Under the lock: reads the record, lets `change` change its entries, writes them back
    // durably when they changed, then runs `after`. A step that must come before the record's
    // write (removing a file it names) goes in `change`, one that must come after it (writing
    // the file a new entry names) in `after`; no other store sees the record between them.
    // Fails, with nothing changed, when the lock cannot be taken or the record cannot be read;
    // a change to a record that is damaged and could not be moved aside is refused.
    Status update(const std::function<Status(Entries&)>& change,
                  const std::function<Status()>& after = {});

    // The same, only when the record is there; creates nothing otherwise.
    Status update_if_present(const std::function<Status(Entries&)>& change);

    NoteNameRecord(const NoteNameRecord&) = delete;
    NoteNameRecord& operator=(const NoteNameRecord&) = delete;

private:
    const std::filesystem::path m_folder;
    std::mutex m_mutex;
};

} // namespace qv
