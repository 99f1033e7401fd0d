#pragma once

#include <core/json.hpp>
#include <workspace/notes.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// What the page changed and has not saved yet: the canvas, the preferences and each note's
// text, handed over soon after each change, so that the end of the run writes what the page
// cannot. The page usually saves what is pending as the window closes, but when the display
// goes its web process goes with it, before it can be asked. The page's commands are handled
// in the order it sent them, so its own save of a thing is never older than a copy handed over
// before it: each save drops the copy held.
class PendingSaves {
public:
    void hold_workspace(json state);
    void workspace_saved();

    void hold_preferences(json value);
    void preferences_saved();

    // `expected`: what the page knows the store to hold (as loaded, or as last saved).
    void hold_note(std::string name, std::string content, std::string expected);
    // The page's save of the note was written or refused as someone else's change (the page
    // keeps both then), or the note was deleted.
    void note_settled(const std::string& name);

    // Writes what is held and forgets it: each note only while the store still holds what the
    // page expected, else beside it under a copy's name, as the page does; then preferences and
    // canvas. One text for each write that failed.
    std::vector<std::string> write(NotesInner& notes);

private:
    struct HeldNote {
        std::string content;
        std::string expected;
    };
    std::mutex m_mutex;
    std::optional<json> m_workspace;
    std::optional<json> m_preferences;
    std::map<std::string, HeldNote> m_notes;
};

// "<name> (my copy)", or with a number, whichever no note has yet.
std::string copy_note_name(const std::string& name, const std::vector<std::string>& taken);

// Writes `content` while the note's file still holds `expected`; when someone else changed it
// since, both texts are kept: the note keeps theirs, `content` goes to a new note named by
// copy_note_name, whose name is returned.
Result<std::optional<std::string>> write_keeping_both(NotesInner& notes, const std::string& name,
                                                      const std::string& content,
                                                      const std::string& expected);

} // namespace qv
