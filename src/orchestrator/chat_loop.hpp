#pragma once

#include <orchestrator/types.hpp>

#include <memory>
#include <string>

namespace qv {

class OrchestratorState;

inline constexpr int kMaxToolRounds = 8;

// The chosen provider as a backend for one request, with the key or the local server's
// settings as they are now; the no-provider error when there is nothing to talk to.
Result<std::unique_ptr<ChatBackend>> chat_backend(OrchestratorState& state,
                                                  const std::string& claude_model);

// [{"input": input, "name": name}, ...]
json tool_calls_json(const std::vector<ToolCall>& calls);

// One user message through the model and its tools: {"reply", "toolCalls"}.
Result<json> run_chat(OrchestratorState& state, const std::string& message);

} // namespace qv
