/*
 * Holds fixed texts as constants: errors about notes, the record of note names, and, for
 * preferences and the workspace, a fallback file name plus one prefix for each step of reading or
 * writing. Prefixes that end in ": " take the system's text after them, as load_preferences does
 * with kReadPreferences.
 */
#pragma once

// The workspace's own texts, byte for byte: error texts, prefixes and fixed names.

#include <string>
#include <string_view>

namespace qv::texts {

inline constexpr const char* kNoNoteNamed = "no note named '";                 // + name + "'"
inline constexpr const char* kTextNotFoundInNote = "text not found in note '"; // + name + "'"
inline constexpr const char* kDeleteNoteFile = "delete note file: ";
inline constexpr const char* kNoteChangedSince = "note changed since it was loaded";
// Both invalid-name texts begin with the same "invalid note name: " prefix.
inline constexpr const char* kInvalidNoteNameControl =
    "invalid note name: control characters are not allowed";
inline constexpr const char* kInvalidNoteNameUtf8 = "invalid note name: not valid UTF-8";
inline constexpr const char* kNoteFileNameNotUtf8 = "its name is not UTF-8";
inline constexpr const char* kNoteFileLeftAsItIs = "it is left as it is and not loaded as a note";
inline constexpr const char* kNoteNamesKeptInPlace =
    "the record of note names could not be read and is kept as it is: not written over";

// Beside the notes: file name -> note name for every note whose file does not bear its name.
inline constexpr const char* kNoteNamesFile = ".note-names.json";
inline constexpr const char* kReadNoteNames = "read note names: ";
inline constexpr const char* kLockNoteNames = "lock note names: ";

inline std::string no_note_named(std::string_view name) {
    return std::string(kNoNoteNamed).append(name).append("'");
}

inline constexpr const char* kNoteFallbackName = "note.md";
inline constexpr const char* kCreateNotesDir = "create notes dir: ";
inline constexpr const char* kWriteTempNote = "write temp note: ";
inline constexpr const char* kRenameNoteIntoPlace = "rename note into place: ";

// There is one fallback name per stored file. get_preferences and workspace_path build their paths
// from the same names.
inline constexpr const char* kPreferencesFallbackName = "preferences.json";
inline constexpr const char* kCreatePreferencesDir = "create preferences dir: ";
inline constexpr const char* kSerializePreferences = "serialize preferences: ";
inline constexpr const char* kWriteTempPreferences = "write temp preferences: ";
inline constexpr const char* kRenamePreferencesIntoPlace = "rename preferences into place: ";
inline constexpr const char* kReadPreferences = "read preferences: ";
// set_preferences returns this, and writes nothing, while read_stored reports the file as kept in
// place.
inline constexpr const char* kPreferencesKeptInPlace =
    "preferences.json could not be read and is kept as it is: not saved over";

inline constexpr const char* kWorkspaceFallbackName = "workspace.json";
inline constexpr const char* kCreateWorkspaceDir = "create workspace dir: ";
inline constexpr const char* kSerializeWorkspace = "serialize workspace: ";
inline constexpr const char* kWriteTempWorkspace = "write temp workspace: ";
inline constexpr const char* kRenameWorkspaceIntoPlace = "rename workspace into place: ";
inline constexpr const char* kReadWorkspace = "read workspace: ";
// save_workspace returns this once load_workspace has found a workspace.json it could neither read
// nor move aside. The flag is never cleared, so saves stay refused for the rest of the process.
inline constexpr const char* kWorkspaceKeptInPlace =
    "workspace.json could not be read and is kept as it is: not saved over";

inline constexpr const char* kConnectionsChanged = "connections:changed";

} // namespace qv::texts
