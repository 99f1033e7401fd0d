#pragma once

#include <orchestrator/http_client.hpp>
#include <orchestrator/types.hpp>

#include <string>
#include <vector>

namespace qv {

// The "content" strings of the "tool_result" blocks whose content is a string, in order.
std::vector<std::string> tool_result_texts(const json& content);
// The "text" strings of every block that has one, in order.
std::vector<std::string> text_block_texts(const json& content);
// The system prompt and the conversation in the local server's message form.
json ollama_messages_json(const std::string& system, const std::vector<ChatMessage>& messages);
json ollama_tools_json(const std::vector<ToolDefinition>& tools);
json ollama_request_body(const std::string& model, const std::string& system,
                         const std::vector<ChatMessage>& messages,
                         const std::vector<ToolDefinition>& tools);
ChatReply ollama_reply(const json& body);

// The local model server backend: one non-streaming /api/chat request per call.
class OllamaChat final : public ChatBackend {
public:
    OllamaChat(HttpClient& http, std::string model, std::string base_url, long timeout_ms)
        : m_http(http), m_model(std::move(model)), m_base_url(std::move(base_url)),
          m_timeout_ms(timeout_ms) {}

    Result<ChatReply> chat(const std::string& system, const std::vector<ChatMessage>& messages,
                           const std::vector<ToolDefinition>& tools) override;

private:
    HttpClient& m_http;
    std::string m_model;
    std::string m_base_url;
    long m_timeout_ms;
};

} // namespace qv
