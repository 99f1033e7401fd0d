/*
 * Builds Messages API request bodies from chat messages and tool definitions, sends them over the
 * given HttpClient and turns the JSON answer into a ChatReply. AnthropicChat::chat composes the
 * headers and body and lets send_for_json report transport, status and parse failures under its
 * three error prefixes. It then hands the parsed body to anthropic_reply.
 */
#include <orchestrator/anthropic_chat.hpp>

#include <orchestrator/reply_reading.hpp>
#include <orchestrator/texts.hpp>

namespace qv {

json chat_messages_json(const std::vector<ChatMessage>& messages) {
    json out = json::array();
    for (const auto& m : messages)
        out.push_back(json{{"content", m.content}, {"role", m.role}});
    return out;
}

json anthropic_tools_json(const std::vector<ToolDefinition>& tools) {
    json out = json::array();
    for (const auto& t : tools)
        out.push_back(json{
            {"description", t.description}, {"input_schema", t.input_schema}, {"name", t.name}});
    return out;
}

json anthropic_request_body(const std::string& model, const std::string& system,
                            const std::vector<ChatMessage>& messages,
                            const std::vector<ToolDefinition>& tools) {
    json body = {{"model", model},
                 {"max_tokens", 2048},
                 {"system", system},
                 {"messages", chat_messages_json(messages)}};
    // The tools key is left out entirely when there are no tools, rather than sent as an empty
    // array.
    if (!tools.empty()) body["tools"] = anthropic_tools_json(tools);
    return body;
}

namespace {

std::string string_or_empty(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

ChatReply anthropic_reply(const json& body) {
    ChatReply reply;
    // These defaults stand for a body that is not an object or lacks these keys: a final turn with
    // no content, no text and no tool calls.
    reply.stop_reason = "end_turn";
    reply.content = json::array();
    if (!body.is_object()) return reply;
    if (auto it = body.find("content"); it != body.end() && it->is_array()) reply.content = *it;
    if (auto it = body.find("stop_reason"); it != body.end() && it->is_string())
        reply.stop_reason = it->get<std::string>();
    // Blocks are read in order. Text blocks are joined with no separator, so "Hi" and " there"
    // give "Hi there". Each tool_use block adds one call. Any other type, or a block without a
    // string type, is skipped.
    for (const auto& block : reply.content) {
        if (!block.is_object()) continue;
        auto type = block.find("type");
        if (type == block.end() || !type->is_string()) continue;
        if (*type == "tool_use") {
            ToolCall call;
            call.id = string_or_empty(block, "id");
            call.name = string_or_empty(block, "name");
            auto input = block.find("input");
            // A missing id or name reads as empty and a missing input as an empty object, so a
            // malformed call still reaches the caller.
            call.input = input != block.end() ? *input : json::object();
            reply.tool_calls.push_back(std::move(call));
        } else if (*type == "text") {
            if (auto text = block.find("text"); text != block.end() && text->is_string())
                reply.text += text->get_ref<const std::string&>();
        }
    }
    return reply;
}

Result<ChatReply> AnthropicChat::chat(const std::string& system,
                                      const std::vector<ChatMessage>& messages,
                                      const std::vector<ToolDefinition>& tools) {
    HttpRequest request;
    request.method = "POST";
    request.url = m_url;
    request.headers = {{"x-api-key", m_api_key},
                       {"anthropic-version", "2023-06-01"},
                       {"content-type", "application/json"}};
    request.body = to_wire(anthropic_request_body(m_model, system, messages, tools));
    request.timeout_ms = m_timeout_ms;

    auto body =
        send_for_json(m_http, request,
                      {quory_texts::kAnthropicNetworkPrefix, quory_texts::kAnthropicStatusPrefix,
                       quory_texts::kAnthropicUnreadablePrefix});
    // The transport or parse error text is passed on unchanged; only a good body is interpreted.
    if (!body.ok()) return err(body.error());
    return anthropic_reply(*body);
}

} // namespace qv
