#pragma once

#include <core/json.hpp>
#include <core/result.hpp>

#include <string>

namespace qv {

class OrchestratorState;

// Has the model summarise a terminal's recent output and keeps it as the note
// "Quory: <name>": {"note_name"}.
Result<json> summarize_terminal(OrchestratorState& state, const std::string& terminal_name);

} // namespace qv
