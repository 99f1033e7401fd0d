#pragma once

#include <core/result.hpp>
#include <ipc/callbacks.hpp>
#include <ipc/connection_gate.hpp>
#include <terminal/bridge_env.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class PtyState;
class NotesInner;
class ConnectionsState;

// The bridge server's handle, made once by start_ipc_server and shared by every thread that
// needs it. Nothing in it changes after start.
class IpcServer final : public TerminalEnvSource {
public:
    IpcServer(std::string pipe_name, std::filesystem::path run_dir,
              std::optional<std::filesystem::path> cli_path);

    // "quorvane-<run id>.sock", the socket's name in the abstract namespace.
    const std::string& pipe_name() const { return m_pipe_name; }
    // The private per-run folder, first on every terminal's PATH.
    const std::filesystem::path& run_dir() const { return m_run_dir; }
    // The copied tool, when the copy succeeded.
    const std::optional<std::filesystem::path>& cli_path() const { return m_cli_path; }

    // A new token for one spawn of a terminal. It is kept with the session that spawn starts
    // (the shell's QUORVANE_TOKEN), so a later spawn under the same id never accepts it: a
    // process that escaped a killed terminal cannot act for its successor.
    static std::string issue_token();

    TerminalBridgeEnv bridge_env(const std::string& terminal_id) override;

private:
    const std::string m_pipe_name;
    const std::filesystem::path m_run_dir;
    const std::optional<std::filesystem::path> m_cli_path;
};

// Creates the per-run folder, copies the tool into it when one is found, listens on the
// socket, starts the accept thread and prints "[Quorvane IPC] listening on <name>". The error
// is the system's text. Without callbacks nobody is notified and bridge-started terminals get
// no output sink.
Result<std::shared_ptr<IpcServer>> start_ipc_server(std::shared_ptr<PtyState> pty,
                                                    std::shared_ptr<NotesInner> notes,
                                                    std::shared_ptr<ConnectionsState> connections,
                                                    std::optional<IpcCallbacks> callbacks,
                                                    IpcLimits limits = {});

} // namespace qv
