#pragma once

#include <orchestrator/http_client.hpp>
#include <orchestrator/types.hpp>

#include <string>
#include <vector>

namespace qv {

json chat_messages_json(const std::vector<ChatMessage>& messages);
json anthropic_tools_json(const std::vector<ToolDefinition>& tools);
json anthropic_request_body(const std::string& model, const std::string& system,
                            const std::vector<ChatMessage>& messages,
                            const std::vector<ToolDefinition>& tools);
// A 2xx/3xx reply's JSON as a ChatReply; anything unexpected reads as an empty final answer.
ChatReply anthropic_reply(const json& body);

// The Messages API backend. Holds the key only for the one request it is made for.
class AnthropicChat final : public ChatBackend {
public:
    AnthropicChat(HttpClient& http, std::string url, std::string api_key, std::string model,
                  long timeout_ms)
        : m_http(http), m_url(std::move(url)), m_api_key(std::move(api_key)),
          m_model(std::move(model)), m_timeout_ms(timeout_ms) {}

    Result<ChatReply> chat(const std::string& system, const std::vector<ChatMessage>& messages,
                           const std::vector<ToolDefinition>& tools) override;

private:
    HttpClient& m_http;
    std::string m_url;
    std::string m_api_key;
    std::string m_model;
    long m_timeout_ms;
};

} // namespace qv
