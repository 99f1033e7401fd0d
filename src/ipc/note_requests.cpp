/*
 * Serves the note subcommands (list, read, write, create, edit and delete) on the shared notes
 * store, chosen by the request's "sub" text. Each branch checks the fields it needs and calls
 * NotesInner. It then turns the result into a reply: the note's name or content on success, the
 * store's error text otherwise. An unknown sub gets an error that names it.
 */
#include <ipc/handler.hpp>

#include <core/unicode.hpp>
#include <workspace/notes.hpp>
#include <workspace/texts.hpp>

#include <cstdint>
#include <optional>

namespace qv {
namespace {

// A count only when written as a non-negative integer; 3.0, -1 or "3" count as absent.
std::optional<std::uint64_t> count_field(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // is_number_integer is also true for unsigned values, but those have already returned above.
    // Here a signed value counts only from zero up.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return std::nullopt;
}

std::optional<std::string> optional_text(const json& body, const char* key) {
    auto it = body.find(key);
    // A "content" or "old" that is not a string counts as absent, not as an error.
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

json name_result(const std::string& name) {
    return wire::ok_reply(json{{"name", name}});
}

json status_reply(const Status& s, const std::string& name) {
    return s ? name_result(name) : wire::error_reply(s.error());
}

} // namespace

json ipc_note(const IpcRequest& request, ServerContext& context) {
    const json& body = request.body;
    NotesInner& notes = *context.notes;
    const std::string sub = request.text("sub");
    const std::string name = request.text("name");
    if (sub == "list") return wire::ok_reply(json{{"notes", note_names_json(notes.list())}});
    if (sub == "read") {
        if (name.empty()) return wire::error_reply("note read requires a name");
        // An absent or badly typed offset or limit is passed as nullopt, so read_lines decides
        // what that means. An empty result means there is no note of that name.
        auto text = notes.read_lines(name, count_field(body, "offset"), count_field(body, "limit"));
        if (!text) return wire::error_reply(texts::no_note_named(name));
        return wire::ok_reply(json{{"content", std::move(*text)}});
    }
    if (sub == "write") {
        if (name.empty()) return wire::error_reply("note write requires a name");
        // A missing content empties the note.
        return status_reply(notes.write(name, request.text("content")), name);
    }
    if (sub == "create") {
        std::optional<std::string> wished;
        // A name that is empty or only whitespace passes no wish, so the store chooses the name.
        // The reply carries the name that create returned, not the one requested.
        if (!trim_unicode_whitespace(name).empty()) wished = name;
        auto made = notes.create(wished, optional_text(body, "content"));
        return made ? name_result(*made) : wire::error_reply(made.error());
    }
    if (sub == "edit") {
        if (name.empty()) return wire::error_reply("note edit requires a name");
        auto old_text = optional_text(body, "old");
        // Only "old" is checked here: it must be a string and non-empty. "new" is read with
        // request.text, like "content" in write.
        if (!old_text || old_text->empty()) {
            return wire::error_reply("note edit requires non-empty 'old'");
        }
        return status_reply(notes.edit(name, *old_text, request.text("new")), name);
    }
    if (sub == "delete") {
        if (name.empty()) return wire::error_reply("note delete requires a name");
        return status_reply(notes.delete_note(name), name);
    }
    return wire::error_reply("unknown note subcommand: " + sub);
}

} // namespace qv
