/*
 * Defines the six tools the chat model may call and runs them against the terminal table and the
 * note store. tool_definitions describes each tool with a schema of required string arguments.
 * run_tool dispatches on the call's name and answers with text: either the result or a line
 * starting "error:", so a failed call goes back to the model instead of ending the chat. Terminal
 * lookups hold the PTY table's lock only while searching. Scrollback is cut by scrollback_tail,
 * which summarize_terminal also uses with scrollback_of_terminal.
 */
#include <orchestrator/tools.hpp>

#include <orchestrator/state.hpp>

#include <terminal/pty_state.hpp>
#include <terminal/texts.hpp>
#include <workspace/notes.hpp>
#include <workspace/texts.hpp>

#include <optional>

namespace qv {
namespace {

// Every argument is a required string. With none, "required" is left out, giving
// {"type":"object","properties":{}}.
json schema(const std::vector<std::pair<const char*, const char*>>& arguments) {
    json properties = json::object();
    json required = json::array();
    for (const auto& [name, description] : arguments) {
        properties[name] = json{{"type", "string"}, {"description", description}};
        required.push_back(name);
    }
    json out = {{"type", "object"}, {"properties", properties}};
    if (!arguments.empty()) out["required"] = required;
    return out;
}

// A string argument, or the empty text for anything else.
std::string argument(const json& input, const char* key) {
    if (!input.is_object()) return {};
    auto it = input.find(key);
    return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Compact output; invalid UTF-8 in a name is replaced rather than thrown on, and if dumping still
// throws, the model sees an empty list.
std::string compact_or_empty_array(const json& value) {
    try {
        return value.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (...) {
        return "[]";
    }
}

} // namespace

std::vector<ToolDefinition> tool_definitions() {
    return {
        {"list_terminals",
         "List all running terminals on the Quorvane canvas with their display name and "
         "terminalId. Use this first to learn which terminals exist before fetching a buffer.",
         schema({})},
        {"fetch_terminal_buffer",
         "Read the recent output (scrollback tail) of a terminal by its display name. Use this "
         "to see what an agent or shell has been doing.",
         schema({{"name", "The terminal's display name."}})},
        {"list_notes", "List the names of all shared sticky notes on the canvas.", schema({})},
        {"read_note", "Read the full content of a shared sticky note by name.",
         schema({{"name", "The note's name."}})},
        {"add_note",
         "Create or replace a shared sticky note with the given name and content. Use this to "
         "record a plan, a summary, or findings on the canvas.",
         schema({{"name", "The note's name (key)."}, {"content", "The full note content."}})},
        {"append_note",
         "Append a line of text to an existing shared sticky note (creates it if missing). Use "
         "this to add to a note without rewriting it.",
         schema({{"name", "The note's name (key)."}, {"text", "The text to append."}})},
    };
}

// For 40000 bytes the tail starts at 7232. If that byte is a UTF-8 continuation byte, the start
// moves forward to the next lead byte, so the tail can be slightly under 32768 bytes.
std::string scrollback_tail(std::string_view text) {
    constexpr std::size_t kTail = 32768;
    if (text.size() <= kTail) return std::string(text);
    std::size_t start = text.size() - kTail;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        ++start;
    return std::string(text.substr(start));
}

// The first session in map order with that name wins; its whole scrollback is copied out under the
// lock.
std::optional<std::string> scrollback_of_terminal(OrchestratorState& state,
                                                  const std::string& name) {
    auto table = state.pty().lock();
    // Null entries in the table are skipped here and in run_tool.
    for (const auto& [id, session] : table.map())
        if (session && session->name == name) return session->scrollback;
    return std::nullopt;
}

std::string run_tool(OrchestratorState& state, const ToolCall& call) {
    const std::string& tool = call.name;
    if (tool == "list_terminals") {
        json list = json::array();
        {
            auto table = state.pty().lock();
            for (const auto& [id, session] : table.map())
                if (session) list.push_back(json{{"name", session->name}, {"terminalId", id}});
        }
        return compact_or_empty_array(list);
    }
    if (tool == "list_notes") return compact_or_empty_array(note_names_json(state.notes().list()));

    // Read once for every tool that takes a name. A missing or non-string name is empty, and each
    // such tool refuses it.
    std::string name = argument(call.input, "name");
    if (tool == "fetch_terminal_buffer") {
        if (name.empty()) return "error: fetch_terminal_buffer requires a 'name'";
        // Cut under the lock: copying a whole 32 KiB-plus scrollback is no cheaper.
        {
            auto table = state.pty().lock();
            for (const auto& [id, session] : table.map())
                if (session && session->name == name) return scrollback_tail(session->scrollback);
        }
        return "error: " + texts::no_terminal_named(name);
    }
    if (tool == "read_note") {
        if (name.empty()) return "error: read_note requires a 'name'";
        auto text = state.notes().read(name);
        return text ? *text : "error: " + texts::no_note_named(name);
    }
    if (tool == "add_note") {
        if (name.empty()) return "error: add_note requires a 'name'";
        // A missing or non-string content writes an empty note.
        auto written = state.notes().write(name, argument(call.input, "content"));
        return written.ok() ? "ok: note '" + name + "' written" : "error: " + written.error();
    }
    if (tool == "append_note") {
        if (name.empty()) return "error: append_note requires a 'name'";
        // One update inside the store, so another writer's change cannot slip in between.
        auto appended = state.notes().append(name, argument(call.input, "text"));
        return appended.ok() ? "ok: appended to note '" + name + "'" : "error: " + appended.error();
    }
    // An unknown tool name is answered as text too, so the model can correct itself in the next
    // round.
    return "error: unknown tool '" + tool + "'";
}

} // namespace qv
