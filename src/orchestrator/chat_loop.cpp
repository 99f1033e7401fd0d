/*
 * Builds a chat backend for the provider fixed in the state and drives the tool-use loop that
 * answers one user message. run_chat gets a backend from chat_backend and sends the growing
 * conversation to the model. After each reply that asks for tools, it appends the assistant's
 * content, runs every call through run_tool and adds one user turn of tool_result blocks. Every
 * call it runs is logged in order and returned through tool_calls_json beside the final text. Once
 * the reply for round kMaxToolRounds has been handled, the loop ends with the limit error.
 */
#include <orchestrator/chat_loop.hpp>

#include <orchestrator/anthropic_chat.hpp>
#include <orchestrator/environment.hpp>
#include <orchestrator/ollama_chat.hpp>
#include <orchestrator/state.hpp>
#include <orchestrator/texts.hpp>
#include <orchestrator/tools.hpp>

namespace qv {

// Both the key and the Ollama settings are read again on each call. A key that is unset or blank
// at this point breaks out to the no-provider error, even though Claude was chosen at start. The
// Ollama case cannot fail here because ollama_config falls back to defaults; an unreachable server
// only shows when chat sends.
Result<std::unique_ptr<ChatBackend>> chat_backend(OrchestratorState& state,
                                                  const std::string& claude_model) {
    const auto& endpoints = state.endpoints();
    switch (state.provider()) {
    case LlmProvider::Claude: {
        auto key = anthropic_api_key();
        if (!key) break;
        return std::unique_ptr<ChatBackend>(std::make_unique<AnthropicChat>(
            state.http(), endpoints.anthropic_messages_url, std::move(*key), claude_model,
            endpoints.chat_timeout_ms));
    }
    case LlmProvider::Ollama: {
        auto config = ollama_config();
        return std::unique_ptr<ChatBackend>(
            std::make_unique<OllamaChat>(state.http(), std::move(config.model),
                                         std::move(config.base_url), endpoints.chat_timeout_ms));
    }
    case LlmProvider::None:
        break;
    }
    return err(quory_texts::kNoProvider);
}

// Only the name and input of each call are kept, not its id; an empty vector gives [].
json tool_calls_json(const std::vector<ToolCall>& calls) {
    json out = json::array();
    for (const auto& call : calls)
        out.push_back(json{{"input", call.input}, {"name", call.name}});
    return out;
}

Result<json> run_chat(OrchestratorState& state, const std::string& message) {
    auto backend = chat_backend(state, quory_texts::kChatModel);
    if (!backend.ok()) return err(backend.error());
    const auto tools = tool_definitions();

    std::vector<ChatMessage> conversation{{"user", json(message)}};
    std::vector<ToolCall> log;
    // round only advances after a reply that asked for tools, so with kMaxToolRounds 8 the model
    // is asked at most 8 times.
    for (int round = 0; round < kMaxToolRounds;) {
        auto reply = (*backend)->chat(quory_texts::kChatSystemPrompt, conversation, tools);
        if (!reply.ok()) return err(reply.error());
        // A reply ends the exchange when it names no tools or its stop reason is anything but
        // "tool_use"; any tool calls it carries are then neither run nor logged.
        if (reply->tool_calls.empty() || reply->stop_reason != "tool_use")
            return json{{"reply", reply->text}, {"toolCalls", tool_calls_json(log)}};

        // The assistant's own content goes in before the results so that the tool_use ids in it
        // line up with the tool_result blocks of the next user turn.
        conversation.push_back({"assistant", reply->content});
        ++round;
        json results = json::array();
        for (const auto& call : reply->tool_calls) {
            log.push_back(call);
            // run_tool answers with text even on failure, so a bad call becomes a message the
            // model reads rather than an error of run_chat.
            results.push_back(json{{"content", run_tool(state, call)},
                                   {"tool_use_id", call.id},
                                   {"type", "tool_result"}});
        }
        conversation.push_back({"user", std::move(results)});
    }
    return err(quory_texts::kToolLoopLimit);
}

} // namespace qv
