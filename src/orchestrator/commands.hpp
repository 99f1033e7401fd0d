#pragma once

#include <core/json.hpp>
#include <core/result.hpp>

#include <string>

namespace qv {

class OrchestratorState;

// The front end's assistant commands. Error texts are for the user and pass through unchanged.

// {"available", "provider"}: the choice made at start. Never fails.
Result<json> quory_status(OrchestratorState& state);
// Argument "message". {"reply", "toolCalls"}.
Result<json> quory_send(OrchestratorState& state, const std::string& message);
// Argument "terminalName". {"note_name"}.
Result<json> quory_summarize(OrchestratorState& state, const std::string& terminal_name);

} // namespace qv
