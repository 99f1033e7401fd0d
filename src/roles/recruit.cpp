/*
 * Starts terminals for the front end's role commands. recruit_terminal makes a fresh id, trims the
 * name and returns the id, while spawn_in_role takes the caller's id and size and returns null.
 * Both turn a role id into its folder through role_dir_by_id and fail before spawning when none is
 * found. Both route output through a sink made from app.
 */
#include <roles/recruit.hpp>

#include <roles/role_store.hpp>
#include <roles/texts.hpp>

#include <core/unicode.hpp>
#include <core/uuid.hpp>
#include <terminal/commands.hpp>
#include <terminal/spawn.hpp>

namespace qv::cmd {

Result<json> recruit_terminal(std::shared_ptr<EventEmitter> app,
                              const std::shared_ptr<PtyState>& state, TerminalEnvSource* env_source,
                              const std::string& name, const std::optional<std::string>& role_id,
                              const std::optional<std::string>& command) {
    const std::string trimmed(trim_unicode_whitespace(name));
    // Only the trimmed name is used, so a blank name fails before anything starts.
    if (trimmed.empty()) return err(texts::kRecruitRequiresName);

    std::optional<std::string> cwd;
    // An empty role id counts as none, and the terminal then gets no folder of its own.
    if (role_id && !role_id->empty()) {
        cwd = role_dir_by_id(*role_id);
        if (!cwd) return err(texts::no_role_with_id(*role_id));
    }

    std::optional<std::string> start_command;
    // A blank command is dropped, but a non-blank one is kept untrimmed.
    if (command && !trim_unicode_whitespace(*command).empty()) start_command = *command;

    SpawnRequest spawn;
    spawn.terminal_id = new_uuid_v4();
    spawn.name = trimmed;
    spawn.env = terminal_env(env_source, spawn.terminal_id);
    spawn.cwd = std::move(cwd);
    spawn.command = std::move(start_command);
    spawn.sink = make_pty_event_sink(std::move(app));
    // The page attaches a node under the id it gets back, and that node gives the size.
    spawn.command_waits_for_size = kFirstSizeWait;
    // The id is copied before spawn is moved into spawn_terminal.
    const std::string id = spawn.terminal_id;
    if (Status st = spawn_terminal(state, std::move(spawn)); !st) return err(st.error());
    return json(id);
}

Result<json> spawn_in_role(std::shared_ptr<EventEmitter> app,
                           const std::shared_ptr<PtyState>& state, TerminalEnvSource* env_source,
                           const std::string& terminal_id, const std::string& name,
                           const std::string& role_id, const std::optional<std::string>& command,
                           std::uint16_t rows, std::uint16_t cols) {
    const auto cwd = role_dir_by_id(role_id);
    if (!cwd) return err(texts::kNoRoleWithId + role_id + "'");
    Status st = spawn_terminal(state, terminal_id, name, command, cwd, rows, cols,
                               make_pty_event_sink(std::move(app)), env_source);
    if (!st) return err(st.error());
    return json(nullptr);
}

} // namespace qv::cmd
