#include <ipc/handler.hpp>

#include <ipc/ask_turns.hpp>
#include <ipc/ipc_server.hpp>

#include <core/unicode.hpp>
#include <roles/role_store.hpp>
#include <terminal/spawn.hpp>
#include <terminal/texts.hpp>

#include <chrono>
#include <thread>

namespace qv {

json ipc_role_assign(const IpcRequest& request, ServerContext& context) {
    const std::string name(trim_unicode_whitespace(request.text("recruit")));
    if (name.empty()) return wire::error_reply("role assign requires a recruit name");
    const auto none_key = request.body.find("none");
    const bool none =
        none_key != request.body.end() && none_key->is_boolean() && none_key->get<bool>();
    const std::string role = request.text("role");
    if (!none && role.empty())
        return wire::error_reply("role assign requires a role name (or --none)");

    const std::string no_terminal = texts::no_terminal_named(name);
    const auto id = context.terminal_named(request.terminal_id, name);
    if (!id) return wire::error_reply(no_terminal);

    // Every check runs before anything is killed: a failed request leaves the terminal as it was.
    std::optional<std::string> cwd;
    if (!none) {
        auto folder = role_folder_by_name(role);
        if (!folder) return wire::error_reply(folder.error());
        cwd = std::move(*folder);
    }

    // Asks waiting at the terminal were meant for the process that ends here: they are refused
    // at once instead of typing into its successor.
    context.turns->start_again(*id);
    auto detached = detach_for_respawn(*context.pty, *id);
    if (!detached) return wire::error_reply(no_terminal);
    // Gives the old shell time to go before its successor starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));

    SpawnRequest spawn;
    spawn.terminal_id = *id;
    spawn.name = detached->name;
    spawn.rows = detached->rows;
    spawn.cols = detached->cols;
    spawn.sink = context.make_output_sink(*id);
    spawn.env = terminal_env(*context.server, *id);
    spawn.cwd = std::move(cwd);
    spawn.command = detached->command;
    if (Status st = spawn_terminal(context.pty, std::move(spawn)); !st)
        return wire::error_reply("re-spawn failed: " + st.error()); // the hold announces the end
    // The terminal lives on under its id: the old reader's end is not the terminal's.
    detached->hold.respawned();
    return wire::ok_reply(json{{"recruit", detached->name}});
}

} // namespace qv
