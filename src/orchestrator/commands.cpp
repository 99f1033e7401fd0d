/*
 * Thin front-end entry points: status reports the provider fixed in the state, while send and
 * summarize hand their argument to run_chat and summarize_terminal, whose values and error texts
 * pass through as they are.
 */
#include <orchestrator/commands.hpp>

#include <orchestrator/chat_loop.hpp>
#include <orchestrator/state.hpp>
#include <orchestrator/summary.hpp>

namespace qv {

Result<json> quory_status(OrchestratorState& state) {
    return json{{"available", state.provider() != LlmProvider::None},
                {"provider", provider_name(state.provider())}};
}

Result<json> quory_send(OrchestratorState& state, const std::string& message) {
    return run_chat(state, message);
}

Result<json> quory_summarize(OrchestratorState& state, const std::string& terminal_name) {
    return summarize_terminal(state, terminal_name);
}

} // namespace qv
