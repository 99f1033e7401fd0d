/*
 * Translates between the shared conversation form and the Ollama chat API. ollama_request_body
 * turns the system prompt, messages and tools into a non-streaming request, flattening array
 * content into plain strings. ollama_reply reads the answer's text and tool calls, tolerates
 * missing or ill-typed fields, and makes up ids and a stop reason so run_chat can treat it like
 * the other backend. OllamaChat::chat posts the body to the base URL plus "/api/chat". It maps
 * transport, status and parse failures to the Ollama error texts through send_for_json.
 */
#include <orchestrator/ollama_chat.hpp>

#include <orchestrator/reply_reading.hpp>
#include <orchestrator/texts.hpp>

namespace qv {
namespace {

// {"a","b"} with "\n" gives "a\nb"; an empty vector gives "".
std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

} // namespace

std::vector<std::string> tool_result_texts(const json& content) {
    std::vector<std::string> out;
    if (!content.is_array()) return out;
    for (const auto& block : content) {
        if (!block.is_object()) continue;
        auto type = block.find("type");
        auto text = block.find("content");
        // Blocks of another type, and tool results whose content is not a string, are skipped.
        if (type != block.end() && *type == "tool_result" && text != block.end() &&
            text->is_string())
            out.push_back(text->get<std::string>());
    }
    return out;
}

std::vector<std::string> text_block_texts(const json& content) {
    std::vector<std::string> out;
    if (!content.is_array()) return out;
    for (const auto& block : content) {
        if (!block.is_object()) continue;
        if (auto text = block.find("text"); text != block.end() && text->is_string())
            out.push_back(text->get<std::string>());
    }
    return out;
}

json ollama_messages_json(const std::string& system, const std::vector<ChatMessage>& messages) {
    json out = json::array();
    out.push_back(json{{"content", system}, {"role", "system"}});
    for (const auto& m : messages) {
        // String content, such as the user's message or an assistant turn from ollama_reply, is
        // passed on unchanged.
        if (!m.content.is_array()) {
            out.push_back(json{{"content", m.content}, {"role", m.role}});
            continue;
        }
        // The server takes tool results as one "tool" message per round, without ids.
        auto results = tool_result_texts(m.content);
        // An array holding any string tool_result is sent as a single "tool" message whatever its
        // role, and its other blocks are dropped. Otherwise the text blocks are concatenated with
        // no separator.
        if (!results.empty())
            out.push_back(json{{"content", join(results, "\n")}, {"role", "tool"}});
        else
            out.push_back(
                json{{"content", join(text_block_texts(m.content), "")}, {"role", m.role}});
    }
    return out;
}

// Wraps each definition in the function form, with input_schema sent as "parameters".
json ollama_tools_json(const std::vector<ToolDefinition>& tools) {
    json out = json::array();
    for (const auto& t : tools)
        out.push_back(json{{"function", json{{"description", t.description},
                                             {"name", t.name},
                                             {"parameters", t.input_schema}}},
                           {"type", "function"}});
    return out;
}

json ollama_request_body(const std::string& model, const std::string& system,
                         const std::vector<ChatMessage>& messages,
                         const std::vector<ToolDefinition>& tools) {
    json body = json::object();
    body["model"] = model;
    body["messages"] = ollama_messages_json(system, messages);
    body["stream"] = false;
    // The summary request passes no tools, so the field is left out.
    if (!tools.empty()) body["tools"] = ollama_tools_json(tools);
    return body;
}

ChatReply ollama_reply(const json& body) {
    ChatReply reply;
    json message = json::object();
    if (body.is_object())
        if (auto it = body.find("message"); it != body.end()) message = *it;
    if (message.is_object()) {
        if (auto it = message.find("content"); it != message.end() && it->is_string())
            reply.text = it->get<std::string>();
        if (auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array()) {
            std::size_t i = 0;
            for (const auto& element : *calls) {
                json function = json::object();
                if (element.is_object())
                    if (auto f = element.find("function"); f != element.end()) function = *f;
                ToolCall call;
                // The server's calls carry no ids, so positional ones ("ollama_tool_0",
                // "ollama_tool_1", …) fill the field that run_chat echoes back.
                // ollama_messages_json drops them again.
                call.id = "ollama_tool_" + std::to_string(i++);
                if (function.is_object()) {
                    if (auto n = function.find("name"); n != function.end() && n->is_string())
                        call.name = n->get<std::string>();
                    auto args = function.find("arguments");
                    // Arguments are kept whatever their JSON type, with {} when absent; run_tool
                    // then only reads string fields of an object.
                    call.input = args != function.end() ? *args : json::object();
                } else {
                    call.input = json::object();
                }
                reply.tool_calls.push_back(std::move(call));
            }
        }
    }
    // Derived so that run_chat's check holds exactly when calls were parsed.
    reply.stop_reason = reply.tool_calls.empty() ? "end_turn" : "tool_use";
    // Content is the plain text string, so the assistant turn that run_chat appends passes through
    // ollama_messages_json as a string.
    reply.content = reply.text;
    return reply;
}

Result<ChatReply> OllamaChat::chat(const std::string& system,
                                   const std::vector<ChatMessage>& messages,
                                   const std::vector<ToolDefinition>& tools) {
    HttpRequest request;
    request.method = "POST";
    request.url = m_base_url + "/api/chat";
    request.headers = {{"content-type", "application/json"}};
    request.body = to_wire(ollama_request_body(m_model, system, messages, tools));
    request.timeout_ms = m_timeout_ms;

    // Each failure text is the matching prefix followed by the client's error, or by the status
    // and body excerpt, or by the parser's error.
    auto body =
        send_for_json(m_http, request,
                      {quory_texts::kOllamaUnreachablePrefix, quory_texts::kOllamaStatusPrefix,
                       quory_texts::kOllamaUnreadablePrefix});
    if (!body.ok()) return err(body.error());
    return ollama_reply(*body);
}

} // namespace qv
