#pragma once

#include <core/json.hpp>
#include <core/result.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

enum class LlmProvider : std::uint8_t { Claude = 0, Ollama = 1, None = 2 };

// "claude", "ollama", "none".
const char* provider_name(LlmProvider provider);

// The local server's settings for one request.
struct OllamaConfig {
    std::string model;
    std::string base_url;
};

// role "user" or "assistant"; content a string or an array of content blocks.
struct ChatMessage {
    std::string role;
    json content;
};

struct ToolDefinition {
    std::string name;
    std::string description;
    json input_schema;
};

struct ToolCall {
    std::string id;
    std::string name;
    json input;
};

struct ChatReply {
    std::string text;
    std::vector<ToolCall> tool_calls;
    std::string stop_reason;
    // What the model said, in the form its provider takes back in a later request.
    json content;
};

// One provider client, made for one request. Error texts are whole messages for the user.
class ChatBackend {
public:
    virtual ~ChatBackend() = default;
    virtual Result<ChatReply> chat(const std::string& system,
                                   const std::vector<ChatMessage>& messages,
                                   const std::vector<ToolDefinition>& tools) = 0;
};

} // namespace qv
