#pragma once

#include <orchestrator/types.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class OrchestratorState;

// The six tools offered to the model, always in the same order.
std::vector<ToolDefinition> tool_definitions();

// Carries out one call. Never fails: every problem is a result text beginning "error: ".
std::string run_tool(OrchestratorState& state, const ToolCall& call);

// The last 32,768 bytes at most, never starting inside a character.
std::string scrollback_tail(std::string_view text);

// The whole scrollback of the first session (table order) with this exact display name.
std::optional<std::string> scrollback_of_terminal(OrchestratorState& state,
                                                  const std::string& name);

} // namespace qv
