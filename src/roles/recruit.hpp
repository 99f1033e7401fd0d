#pragma once

#include <core/emitter.hpp>
#include <core/json.hpp>
#include <core/result.hpp>
#include <terminal/bridge_env.hpp>
#include <terminal/pty_state.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv::cmd {

// Starts a terminal for the front end's New terminal dialog, in the role's folder when a role
// id is given: 24 x 80, a fresh id (the result), output as "pty:output"/"pty:exit" through
// `app`; the start command waits for the first size of the node (kFirstSizeWait). No rope and
// no "terminal:added": the page places the node itself.
Result<json> recruit_terminal(std::shared_ptr<EventEmitter> app,
                              const std::shared_ptr<PtyState>& state, TerminalEnvSource* env_source,
                              const std::string& name, const std::optional<std::string>& role_id,
                              const std::optional<std::string>& command);

// Starts a canvas terminal that the user put in a role: under the node's own id and size, in
// the role's folder, so the page keeps and saves it like any terminal it started itself.
Result<json> spawn_in_role(std::shared_ptr<EventEmitter> app,
                           const std::shared_ptr<PtyState>& state, TerminalEnvSource* env_source,
                           const std::string& terminal_id, const std::string& name,
                           const std::string& role_id, const std::optional<std::string>& command,
                           std::uint16_t rows, std::uint16_t cols);

} // namespace qv::cmd
