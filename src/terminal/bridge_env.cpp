#include <terminal/bridge_env.hpp>

#include <core/utf8.hpp>

#include <cstdlib>

namespace qv {

namespace {
constexpr const char* kTokenVariable = "QUORVANE_TOKEN";
} // namespace

EnvList terminal_env(TerminalEnvSource& source, const std::string& terminal_id) {
    TerminalBridgeEnv bridge = source.bridge_env(terminal_id);
    EnvList env;
    env.emplace_back("QUORVANE_SOCKET", bridge.socket_name);
    env.emplace_back("QUORVANE_TERMINAL_ID", terminal_id);
    env.emplace_back(kTokenVariable, bridge.token);
    if (bridge.cli_path) env.emplace_back("QUORVANE_CLI", to_valid_utf8(bridge.cli_path->string()));
    // A folder whose name holds the list separator cannot go on PATH: keep the program's PATH.
    std::string run_dir = to_valid_utf8(bridge.run_dir.string());
    if (run_dir.find(':') == std::string::npos) {
        std::string path = run_dir;
        const char* own = std::getenv("PATH");
        if (own && *own) {
            path += ':';
            path += to_valid_utf8(own);
        }
        env.emplace_back("PATH", std::move(path));
    }
    return env;
}

EnvList terminal_env(TerminalEnvSource* source, const std::string& terminal_id) {
    if (!source) return {};
    return terminal_env(*source, terminal_id);
}

std::string bridge_token_in(const EnvList& env) {
    std::string token;
    for (const auto& [name, value] : env) // the last one wins, as in the shell's environment
        if (name == kTokenVariable) token = value;
    return token;
}

} // namespace qv
