#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// Name and value pairs laid over the shell's environment in list order.
using EnvList = std::vector<std::pair<std::string, std::string>>;

// What a terminal needs to reach the bridge server.
struct TerminalBridgeEnv {
    std::string socket_name;
    std::string token; // a new one for every spawn
    std::optional<std::filesystem::path> cli_path;
    std::filesystem::path run_dir;
};

// Implemented by the bridge server's handle, so spawning needs no link to the bridge.
class TerminalEnvSource {
public:
    virtual ~TerminalEnvSource() = default;
    virtual TerminalBridgeEnv bridge_env(const std::string& terminal_id) = 0;
};

// QUORVANE_SOCKET, QUORVANE_TERMINAL_ID, QUORVANE_TOKEN, QUORVANE_CLI (only with a copied tool)
// and PATH (the run folder first, then the program's own PATH entries), in that order.
// TERM, TERM_PROGRAM and ZDOTDIR are set by spawn_terminal itself.
EnvList terminal_env(TerminalEnvSource& source, const std::string& terminal_id);

// As above; an absent source gives an empty list.
EnvList terminal_env(TerminalEnvSource* source, const std::string& terminal_id);

// The bridge token that `env` hands the shell (QUORVANE_TOKEN), or "" when it hands none.
std::string bridge_token_in(const EnvList& env);

} // namespace qv
