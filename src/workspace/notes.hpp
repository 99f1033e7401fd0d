#pragma once

#include <core/json.hpp>
#include <core/result.hpp>
#include <workspace/note_name_record.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qv {

// Keeps ASCII letters, digits, "-", "_" and the space; every other character (each Unicode
// scalar value, or each ill-formed UTF-8 sequence) becomes one "_".
std::string sanitize_note_name(std::string_view name);

// [{"name": n}, ...] in the order given.
json note_names_json(const std::vector<std::string>& names);

// The shared notes store: note name -> text in memory, mirrored into one Markdown file per
// note in the notes folder. Shared as std::shared_ptr<NotesInner>; every operation is
// thread-safe and returns owned copies.
class NotesInner {
public:
    // The home rule's "<home>/.quorvane/workspaces/default/notes", or "." without a home.
    static std::filesystem::path notes_folder();

    // Called after each durable step of a change: "record" once the record of names is as the
    // change needs it, "file" once the note's file is written or removed. A test ends the
    // process there to see what a kill at that moment leaves.
    using StepHook = std::function<void(std::string_view step)>;

    // The start-up scan: every readable "*.md" file of the folder with a valid UTF-8 stem and
    // content becomes a note, named as recorded, else by its stem. Entries of the record whose
    // file is gone are dropped from it; of two files under one name, the second (in file-name
    // order, recorded ones first) gets a name of its own, recorded and logged. Never fails;
    // creates nothing.
    static std::shared_ptr<NotesInner> load(std::filesystem::path folder, StepHook at_step = {});
    static std::shared_ptr<NotesInner> load() { return load(notes_folder()); }

    const std::filesystem::path& folder() const { return m_folder; }

    // The file that holds (or would hold) the note of this name.
    std::filesystem::path note_path(const std::string& name) const;

    std::optional<std::string> read(const std::string& name) const;
    // A slice of the note's lines (1-based offset, 0 meaning 1), each with its own line ending,
    // or the whole content when neither is given.
    std::optional<std::string> read_lines(const std::string& name,
                                          std::optional<std::uint64_t> offset,
                                          std::optional<std::uint64_t> limit) const;
    Status write(const std::string& name, std::string content);
    // Writes only while the note's file still holds `expected` (a missing file holds the
    // empty text), as one step against every other writer of it, in this program or another
    // on the folder: false, and nothing written, when someone changed it since the caller last
    // read it; the store then reads what the file holds.
    Result<bool> write_if(const std::string& name, const std::string& expected,
                          std::string content);
    // Replaces the first occurrence of `old_text` (an empty one matches at the start).
    Status edit(const std::string& name, std::string_view old_text, std::string_view new_text);
    // Returns the chosen name.
    Result<std::string> create(std::optional<std::string> name, std::optional<std::string> content);
    Status delete_note(const std::string& name);
    // All names, ascending in byte order.
    std::vector<std::string> list() const;

    // One read-change-write of a note against every other writer of it: `change` gets the
    // current text (none when absent) and returns the new one.
    Status update(const std::string& name,
                  const std::function<std::string(const std::optional<std::string>&)>& change);
    // Adds `text` as a line: the text alone for a missing or empty note, else after the old
    // text and a line feed (none added when the old text ends with one).
    Status append(const std::string& name, std::string_view text);

    NotesInner(const NotesInner&) = delete;
    NotesInner& operator=(const NotesInner&) = delete;

private:
    NotesInner(std::filesystem::path folder, StepHook at_step)
        : m_folder(std::move(folder)), m_record(m_folder), m_at_step(std::move(at_step)) {}

    struct FileSlot;
    // A name's slot with its lock held; empty for a name without one.
    struct HeldSlot {
        std::shared_ptr<FileSlot> slot;
        std::unique_lock<std::mutex> lock;
        explicit operator bool() const { return slot != nullptr; }
    };
    // The name's file, locked; a name that is new gets a free one, or "invalid note name".
    Result<HeldSlot> hold_slot(const std::string& name);
    HeldSlot hold_existing_slot(const std::string& name);
    Result<std::shared_ptr<FileSlot>> slot_for_locked(const std::string& name);
    std::string free_file_name_locked(const std::string& name) const;
    // The notes of the folder, under the record's lock; `entries` are corrected in place.
    void scan_locked(NoteNameRecord::Entries& entries);
    // The held slot's file is another note's now: the name moves to a new file.
    void move_to_new_slot(HeldSlot& held, const std::string& name);
    // What a change makes of the note's file as it is now (none when missing): the new text,
    // or none to leave the file as it is.
    using FileChange =
        std::function<Result<std::optional<std::string>>(const std::optional<std::string>& now)>;
    // Callers hold the slot's lock. Reads the file under the record's lock, so no other writer
    // of the folder comes between, and writes what `change` makes of it: true when written;
    // false, or the change's error, when it left the file, and the store then holds what the
    // file holds. Without a change, writes `content` whatever the file holds, unread.
    Result<bool> change_under_slot(HeldSlot& held, const std::string& name,
                                   const FileChange& change, std::string content = {});
    void at_step(std::string_view step) const {
        if (m_at_step) m_at_step(step);
    }

    const std::filesystem::path m_folder;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::string> m_notes;
    // Each name that was written or loaded keeps one file while no other store takes it, and a
    // file belongs to one name, so two names never share a file.
    std::unordered_map<std::string, std::shared_ptr<FileSlot>> m_slots;
    // File names in use, letter case folded.
    std::unordered_set<std::string> m_taken_files;
    // A file's stem is its note's name unless the record says otherwise; every file step of a
    // change runs under its lock, so no store sees a record and files that disagree.
    NoteNameRecord m_record;
    const StepHook m_at_step;
};

} // namespace qv
