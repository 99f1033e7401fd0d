#pragma once

#include <core/json.hpp>
#include <core/result.hpp>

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

    // The start-up scan: every readable "*.md" file of the folder with a valid UTF-8 stem and
    // content becomes a note, named as recorded, else by its stem. Never fails; creates
    // nothing.
    static std::shared_ptr<NotesInner> load(std::filesystem::path folder);
    static std::shared_ptr<NotesInner> load() { return load(notes_folder()); }

    const std::filesystem::path& folder() const { return m_folder; }

    // The file that holds (or would hold) the note of this name.
    std::filesystem::path note_path(const std::string& name) const;

    std::optional<std::string> read(const std::string& name) const;
    // A slice of the note's lines (1-based offset, 0 meaning 1), or the whole content when
    // neither is given.
    std::optional<std::string> read_lines(const std::string& name,
                                          std::optional<std::uint64_t> offset,
                                          std::optional<std::uint64_t> limit) const;
    Status write(const std::string& name, std::string content);
    // Writes only while the note still holds `expected` (a missing note holds the empty
    // text), as one step against every other writer of it: false, and nothing written, when
    // someone changed it since the caller last read it.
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
    explicit NotesInner(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    struct FileSlot;
    // The name's file; a name that is new gets a free one, or "invalid note name".
    Result<std::shared_ptr<FileSlot>> slot_for(const std::string& name);
    Result<std::shared_ptr<FileSlot>> slot_for_locked(const std::string& name);
    std::shared_ptr<FileSlot> existing_slot(const std::string& name) const;
    std::string free_file_name_locked(const std::string& name) const;
    // Callers hold the slot's lock for these three.
    Status write_under_slot(const FileSlot& slot, const std::string& name, std::string content);
    Status record_name(const FileSlot& slot, const std::string& name);
    void forget_name(const FileSlot& slot);
    Status write_record();

    const std::filesystem::path m_folder;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::string> m_notes;
    // Each name that was ever written or loaded keeps one file for the life of the store, and
    // a file belongs to one name, so two names never share a file.
    std::unordered_map<std::string, std::shared_ptr<FileSlot>> m_slots;
    // File names in use, letter case folded.
    std::unordered_set<std::string> m_taken_files;
    // A file's stem is its note's name unless recorded here (file name -> name), so a name
    // that the file-name rule cannot keep still comes back after a restart; written beside
    // the notes before the note's own file.
    std::map<std::string, std::string> m_recorded;
    bool m_record_kept_in_place = false;
    std::mutex m_record_mutex; // one writer of the record at a time, the latest view last
};

} // namespace qv
