/*
 * Unit tests for the Anthropic and Ollama reply readers and request builders, and for
 * error_body_excerpt. The readers get hand-written bodies, malformed ones among them, and must
 * skip whatever they do not recognize rather than fail. The builder tests pin exact request bodies
 * and how array content in the Anthropic style is flattened into Ollama messages.
 */
#include <orchestrator/anthropic_chat.hpp>
#include <orchestrator/ollama_chat.hpp>
#include <orchestrator/reply_reading.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(AnthropicReplyTest, ReadsOnlyWhatItKnows) {
    // In the cases, text blocks are joined with no separator. A tool_use block without "input"
    // gets an empty object, and one with input null keeps the null. A missing stop_reason reads as
    // "end_turn", while an empty one stays empty. Content that is not an array, a body that is not
    // an object, and blocks without a known type are all ignored.
    const struct {
        const char* body;
        std::string text, stop;
        std::vector<std::pair<std::string, json>> calls; // name, input
    } cases[] = {
        {R"({"content":[{"type":"text","text":"a"},{"type":"tool_use","id":"1","name":"n"},)"
         R"({"type":"text","text":"b"}],"stop_reason":"tool_use"})",
         "ab",
         "tool_use",
         {{"n", json::object()}}},
        {R"({"content":[{"type":"tool_use","id":"1","name":"n","input":null}],"stop_reason":""})",
         "",
         "",
         {{"n", nullptr}}},
        {R"({"content":{"type":"text","text":"a"}})", "", "end_turn", {}},
        {R"([1,2])", "", "end_turn", {}},
        {R"({"content":[{"text":"untyped"},{"type":"thinking","text":"hidden"},7]})",
         "",
         "end_turn",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto reply = anthropic_reply(json::parse(c.body));
        EXPECT_EQ(reply.text, c.text);
        EXPECT_EQ(reply.stop_reason, c.stop);
        ASSERT_EQ(reply.tool_calls.size(), c.calls.size());
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(reply.tool_calls[i].name, c.calls[i].first);
            EXPECT_EQ(reply.tool_calls[i].input, c.calls[i].second);
        }
        // content is an array in every case, even when the body had none.
        EXPECT_TRUE(reply.content.is_array());
    }
}

TEST(AnthropicReplyTest, BodyWithoutToolsHasFourKeys) {
    // With no tools, the body has exactly max_tokens, messages, model and system, and no "tools"
    // key.
    json body = anthropic_request_body("m", "s", {{"user", "hi"}}, {});
    EXPECT_EQ(body, (json{{"max_tokens", 2048},
                          {"messages", json::array({{{"content", "hi"}, {"role", "user"}}})},
                          {"model", "m"},
                          {"system", "s"}}));
}

TEST(OllamaReplyTest, ReadsMessageAndToolCalls) {
    // For Ollama, the stop reason is "tool_use" only when tool_calls is non-empty, content that is
    // not a string reads as empty text, and reply.content is the text as a JSON string.
    const struct {
        const char* body;
        std::string text, stop;
        std::size_t calls;
    } cases[] = {
        {R"({"message":{"content":"x","tool_calls":[]}})", "x", "end_turn", 0},
        {R"({"done":true})", "", "end_turn", 0},
        {R"({"message":{"content":5,"tool_calls":[{"function":{"name":"a","arguments":"raw"}},)"
         R"({"function":{"name":"b"}}]}})",
         "", "tool_use", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto reply = ollama_reply(json::parse(c.body));
        EXPECT_EQ(reply.text, c.text);
        EXPECT_EQ(reply.stop_reason, c.stop);
        EXPECT_EQ(reply.content, json(c.text));
        ASSERT_EQ(reply.tool_calls.size(), c.calls);
    }
    auto reply = ollama_reply(json::parse(std::string(cases[2].body)));
    // Ids are numbered by position; string arguments are kept as they are, and missing arguments
    // become an empty object.
    EXPECT_EQ(reply.tool_calls[0].id, "ollama_tool_0");
    EXPECT_EQ(reply.tool_calls[0].input, "raw");
    EXPECT_EQ(reply.tool_calls[1].id, "ollama_tool_1");
    EXPECT_EQ(reply.tool_calls[1].input, json::object());
}

TEST(OllamaReplyTest, ArrayContentBecomesTextOrOneToolMessage) {
    std::vector<ChatMessage> messages{
        {"assistant",
         json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "tool_use"}, {"text", "b"}}})},
        {"user", json::array({{{"type", "tool_result"}, {"content", "r1"}},
                              {{"type", "text"}, {"text", "dropped"}},
                              {{"type", "tool_result"}, {"content", "r2"}}})},
    };
    // The system prompt comes first. The assistant's blocks join to "ab", including the tool_use
    // block's text. The user's tool_result blocks become one tool message joined with a newline,
    // and the text block between them is dropped.
    EXPECT_EQ(ollama_messages_json("sys", messages),
              json::array({{{"content", "sys"}, {"role", "system"}},
                           {{"content", "ab"}, {"role", "assistant"}},
                           {{"content", "r1\nr2"}, {"role", "tool"}}}));
    EXPECT_EQ(ollama_request_body("m", "s", {}, {}).count("tools"), 0u);
}

// Bodies of up to 500 bytes are kept whole; longer ones are cut and "…" is appended. 499 'a' plus
// "ää" is 503 bytes, and a cut at 500 would split the first "ä", so it falls back to 499. Invalid
// bytes become U+FFFD.
TEST(ErrorBodyExcerptTest, CutsAtACharacterBoundary) {
    EXPECT_EQ(error_body_excerpt(std::string(500, 'a')), std::string(500, 'a'));
    EXPECT_EQ(error_body_excerpt(std::string(501, 'a')), std::string(500, 'a') + "…");
    EXPECT_EQ(error_body_excerpt(std::string(499, 'a') + "ää"), std::string(499, 'a') + "…");
    EXPECT_EQ(error_body_excerpt("bad \xff byte"), "bad \xEF\xBF\xBD byte");
}

} // namespace
} // namespace qv
