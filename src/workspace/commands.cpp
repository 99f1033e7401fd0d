/*
 * Maps each workspace command onto one store call and shapes its outcome as JSON: a failed Status
 * becomes its error text and a success becomes null. The variants that take a PendingSaves pointer
 * report a held edit as settled only after the store call succeeds, or, for note_set, ends in a
 * conflict. Any other failure leaves the held data in PendingSaves, where a later attempt can
 * still find it.
 */
#include <workspace/commands.hpp>

#include <workspace/preferences.hpp>
#include <workspace/texts.hpp>
#include <workspace/workspace_file.hpp>

namespace qv::cmd {

namespace {

// Success becomes JSON null; the error text is passed on as it came.
Result<json> null_or_error(const Status& st) {
    if (!st) return err(st.error());
    return json(nullptr);
}

} // namespace

// A note node opens before its note exists: a name that no note has reads as the empty text.
Result<json> note_get(NotesInner& store, const std::string& name) {
    return json(store.read(name).value_or(std::string()));
}

Result<json> note_set(NotesInner& store, const std::string& name, const std::string& content) {
    return null_or_error(store.write(name, content));
}

Result<json> note_set(NotesInner& store, const std::string& name, const std::string& content,
                      const std::optional<std::string>& expected) {
    // Without an expected text the write is unconditional.
    if (!expected) return note_set(store, name, content);
    // Three outcomes: the check itself failed and its failure is returned, an inner value is
    // present and becomes the conflict's detail, or the write went through and null is answered.
    auto kept = write_keeping_both(store, name, content, *expected);
    if (!kept) return kept.failure();
    if (*kept) return conflict(texts::kNoteChangedSince, **kept);
    return json(nullptr);
}

Result<json> note_set(NotesInner& store, const std::string& name, const std::string& content,
                      const std::optional<std::string>& expected, PendingSaves* pending) {
    auto answer = note_set(store, name, content, expected);
    // A conflict also settles the held note, since both texts are already kept; any other failure
    // leaves it held.
    if (pending && (answer || answer.failure().kind == ErrorKind::Conflict))
        pending->note_settled(name);
    return answer;
}

Result<json> hold_note(PendingSaves& pending, const std::string& name, const std::string& content,
                       const std::string& expected) {
    pending.hold_note(name, content, expected);
    return json(nullptr);
}

Result<json> note_create(NotesInner& store, const std::optional<std::string>& name,
                         const std::optional<std::string>& content) {
    auto chosen = store.create(name, content);
    if (!chosen) return err(chosen.error());
    return json(std::move(*chosen));
}

Result<json> note_delete(NotesInner& store, const std::string& name, PendingSaves* pending) {
    Status st = store.delete_note(name);
    // Only a successful delete settles the held note; with no pending object nothing else is told.
    if (st && pending) pending->note_settled(name);
    return null_or_error(st);
}

Result<json> note_list(NotesInner& store) {
    return note_names_json(store.list());
}

Result<json> connect_nodes(EventEmitter& app, ConnectionsState& state, const std::string& a,
                           const std::string& b) {
    // The store's lock is released before the event goes out.
    if (state.add(a, b)) app.emit(texts::kConnectionsChanged, nullptr);
    return json(nullptr);
}

Result<json> disconnect_nodes(EventEmitter& app, ConnectionsState& state, const std::string& a,
                              const std::string& b) {
    // The event goes out only when remove found a pair, so a repeated disconnect sends nothing.
    if (state.remove(a, b)) app.emit(texts::kConnectionsChanged, nullptr);
    return json(nullptr);
}

Result<json> connections_list(ConnectionsState& state) {
    return connection_pairs_json(state.list());
}

Result<json> get_preferences() {
    return qv::get_preferences();
}

Result<json> set_preferences(const json& value, PendingSaves* pending) {
    Status st = qv::set_preferences(value);
    // The held preferences count as saved only once the write succeeded.
    if (st && pending) pending->preferences_saved();
    return null_or_error(st);
}

Result<json> hold_preferences(PendingSaves& pending, const json& value) {
    pending.hold_preferences(value);
    return json(nullptr);
}

Result<json> data_dir_path() {
    auto path = qv::data_dir_path();
    // The data folder's error text is passed on unchanged.
    if (!path) return err(path.error());
    return json(std::move(*path));
}

Result<json> save_workspace(const json& state, PendingSaves* pending) {
    Status st = qv::save_workspace(state);
    // The held workspace counts as saved only once the write succeeded.
    if (st && pending) pending->workspace_saved();
    return null_or_error(st);
}

Result<json> hold_workspace(PendingSaves& pending, const json& state) {
    pending.hold_workspace(state);
    return json(nullptr);
}

Result<json> load_workspace() {
    return qv::load_workspace();
}

} // namespace qv::cmd
