#pragma once

#include <core/emitter.hpp>
#include <core/json.hpp>
#include <core/result.hpp>
#include <workspace/connections.hpp>
#include <workspace/notes.hpp>
#include <workspace/pending_saves.hpp>

#include <optional>
#include <string>

// The invoke-command bodies over the workspace stores, with their arguments already taken.
// Each answers a JSON value (null for "nothing") or an error text, unchanged.
namespace qv::cmd {

Result<json> note_get(NotesInner& store, const std::string& name); // the empty text when absent
Result<json> note_set(NotesInner& store, const std::string& name, const std::string& content);
// With `expected` (the text the page last loaded or saved), never writes over a change made
// since: both texts are kept (write_keeping_both), and it fails as a conflict with
// kNoteChangedSince, whose detail names the note that took the caller's text.
Result<json> note_set(NotesInner& store, const std::string& name, const std::string& content,
                      const std::optional<std::string>& expected);
// The page's note_set: a text it handed over before is written, or kept beside the other
// change now; a failed write leaves the held text for the end.
Result<json> note_set(NotesInner& store, const std::string& name, const std::string& content,
                      const std::optional<std::string>& expected, PendingSaves* pending);
// The page's edit of a note, before its save: held for the end (PendingSaves).
Result<json> hold_note(PendingSaves& pending, const std::string& name, const std::string& content,
                       const std::string& expected);
Result<json> note_create(NotesInner& store, const std::optional<std::string>& name,
                         const std::optional<std::string>& content); // the chosen name
Result<json> note_delete(NotesInner& store, const std::string& name,
                         PendingSaves* pending = nullptr);
Result<json> note_list(NotesInner& store); // [{"name"}] in name order

// Both send "connections:changed" (payload null) only when the list changed.
Result<json> connect_nodes(EventEmitter& app, ConnectionsState& state, const std::string& a,
                           const std::string& b);
Result<json> disconnect_nodes(EventEmitter& app, ConnectionsState& state, const std::string& a,
                              const std::string& b);
Result<json> connections_list(ConnectionsState& state); // [{"a", "b"}] in list order

Result<json> get_preferences();
Result<json> set_preferences(const json& value, PendingSaves* pending = nullptr);
// The page's change of the preferences, before its save: held for the end (PendingSaves).
Result<json> hold_preferences(PendingSaves& pending, const json& value);
Result<json> data_dir_path();
// A save tells `pending` (when there is one) that nothing the page handed over is unsaved.
Result<json> save_workspace(const json& state, PendingSaves* pending = nullptr);
// The page's canvas changed; its save waits for the quiet interval (PendingSaves).
Result<json> hold_workspace(PendingSaves& pending, const json& state);
Result<json> load_workspace();

} // namespace qv::cmd
