/*
 * Starts a new terminal on a recruit request and connects the caller to it. The command comes from
 * the request's "cmd" first, then from a named preset, and otherwise from the caller's own
 * command. A role, when given, sets the working folder. Every lookup that can fail runs before the
 * spawn. Afterwards the page is told of the new terminal, and also of changed connections when the
 * connection is new.
 */
#include <ipc/handler.hpp>

#include <ipc/ipc_server.hpp>

#include <core/unicode.hpp>
#include <core/uuid.hpp>
#include <roles/role_store.hpp>
#include <roles/texts.hpp>
#include <terminal/spawn.hpp>
#include <workspace/connections.hpp>
#include <workspace/preferences.hpp>

namespace qv {
namespace {

// Reads the caller's command under the pty lock. It gives nullopt when the caller is no longer in
// the table, and the recruit then starts with no command, as for an empty preset.
std::optional<std::string> caller_command(PtyState& pty, const std::string& caller) {
    auto guard = pty.lock();
    const TerminalSession* session = guard.find(caller);
    if (!session) return std::nullopt;
    return session->command;
}

} // namespace

json ipc_recruit(const IpcRequest& request, ServerContext& context) {
    const std::string name(trim_unicode_whitespace(request.text("name")));
    if (name.empty()) return wire::error_reply(texts::kRecruitRequiresName);

    std::optional<std::string> command = caller_command(*context.pty, request.terminal_id);
    if (std::string cmd = request.text("cmd"); !cmd.empty()) {
        command = std::move(cmd);
    } else if (std::string preset = request.text("preset"); !preset.empty()) {
        // A failed preset_command is a read error, while an empty optional means no preset has
        // that name; the two are reported separately.
        auto preset_cmd = preset_command(preset);
        if (!preset_cmd) return wire::error_reply(preset_cmd.error());
        if (!*preset_cmd) return wire::error_reply("no preset named '" + preset + "'");
        // An empty preset command is the plain shell, not the caller's command.
        command.reset();
        // For example, a preset whose command is "  " trims to empty, so command stays reset.
        if (!trim_unicode_whitespace(**preset_cmd).empty()) command = std::move(**preset_cmd);
    }

    std::optional<std::string> cwd;
    if (std::string role = request.text("role"); !role.empty()) {
        auto folder = role_folder_by_name(role);
        if (!folder) return wire::error_reply(folder.error());
        cwd = std::move(*folder);
    }

    // Each recruit gets a fresh id, so the same name asked for twice gives two terminals with
    // different ids.
    const std::string id = new_uuid_v4();
    SpawnRequest spawn;
    spawn.terminal_id = id;
    spawn.name = name;
    // A fixed first size of 24 rows by 80 columns.
    spawn.rows = 24;
    spawn.cols = 80;
    spawn.env = terminal_env(*context.server, id);
    spawn.sink = context.make_output_sink(id);
    spawn.cwd = std::move(cwd);
    spawn.command = std::move(command);
    // The page builds the recruit's node and gives it its size; the start command waits for it.
    if (context.callbacks) spawn.command_waits_for_size = kFirstSizeWait;
    if (Status st = spawn_terminal(context.pty, std::move(spawn)); !st)
        return wire::error_reply("spawn failed: " + st.error());

    context.terminal_added(id, name);
    // add reports whether the connection is new; only then is connections_changed called.
    if (context.connections->add(request.terminal_id, id)) context.connections_changed();
    return wire::ok_reply(json{{"name", name}, {"terminalId", id}});
}

} // namespace qv
