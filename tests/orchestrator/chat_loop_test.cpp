/*
 * Drives the orchestrator's chat loop against a local HTTP server that stands in for the Anthropic
 * Messages API. Each test gives the server a handler that returns canned replies and builds state
 * aimed at the server with state_with. It then calls quory_send or quory_summarize and checks both
 * the returned JSON or error text and the requests the server recorded. The fixture's notes store
 * shows whether tool calls really ran.
 */
#include "fixture.hpp"

#include <orchestrator/commands.hpp>
#include <orchestrator/texts.hpp>

#include <core/json.hpp>

namespace qv::test {
namespace {

// Builds one content block as the model sends it when asking for a tool, using the given call id,
// tool name and input object.
json tool_use(const std::string& id, const std::string& name, json input) {
    return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}

// Serialises a reply body with only the two fields these tests vary: the content blocks and the
// stop reason.
std::string messages_reply(json content, const std::string& stop_reason) {
    return to_wire(json{{"content", std::move(content)}, {"stop_reason", stop_reason}});
}

class ChatLoopTest : public OrchestratorTest {
protected:
    // The key is padded with blanks on purpose, because the header check expects "sk-test-123",
    // which is the trimmed value. As a member of the derived class it is set after the base
    // fixture has cleared the variable.
    ScopedEnv m_claude_key{"ANTHROPIC_API_KEY", "  sk-test-123  "};
};

// The first model call returns a text and two tool uses with stop reason "tool_use". The second
// returns two text blocks and "end_turn". The calls counter tells the two apart.
TEST_F(ChatLoopTest, ToolRoundTripRunsToolsAndSendsTheirResultsBack) {
    int calls = 0;
    LoopbackHttpServer server([&](const RecordedRequest&) {
        if (calls++ == 0)
            return FakeReply{
                200, messages_reply(json::array({{{"type", "text"}, {"text", "Moment. "}},
                                                 tool_use("t1", "add_note",
                                                          {{"name", "Plan"}, {"content", "A"}}),
                                                 tool_use("t2", "List_Notes", json::object())}),
                                    "tool_use")};
        return FakeReply{200, messages_reply(json::array({{{"type", "text"}, {"text", "Fertig"}},
                                                          {{"type", "text"}, {"text", "."}}}),
                                             "end_turn")};
    });
    auto state = state_with(LlmProvider::Claude, server.base_url() + "/v1/messages");

    auto reply = quory_send(state, "Mach einen Plan");
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The reply joins only the final turn's texts, "Fertig" and ".", so the first turn's "Moment.
    // " is dropped. toolCalls lists both requested calls in order, including the unknown one.
    EXPECT_EQ(
        *reply,
        (json{{"reply", "Fertig."},
              {"toolCalls",
               json::array({{{"input", {{"name", "Plan"}, {"content", "A"}}}, {"name", "add_note"}},
                            {{"input", json::object()}, {"name", "List_Notes"}}})}}));
    EXPECT_EQ(m_notes->read("Plan"), std::optional<std::string>("A"));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/messages");
    EXPECT_EQ(requests[0].headers["x-api-key"], "sk-test-123");
    EXPECT_EQ(requests[0].headers["anthropic-version"], "2023-06-01");
    EXPECT_EQ(requests[0].headers["content-type"], "application/json");

    // The first request carries only the user's message, the system prompt and six tool
    // definitions, the second of which requires "name".
    json first = json::parse(requests[0].body);
    EXPECT_EQ(first["model"], "claude-sonnet-4-6");
    EXPECT_EQ(first["max_tokens"], 2048);
    EXPECT_EQ(first["system"], quory_texts::kChatSystemPrompt);
    EXPECT_EQ(first["messages"], json::array({{{"content", "Mach einen Plan"}, {"role", "user"}}}));
    ASSERT_EQ(first["tools"].size(), 6u);
    EXPECT_EQ(first["tools"][1]["name"], "fetch_terminal_buffer");
    EXPECT_EQ(first["tools"][1]["input_schema"]["required"], json::array({"name"}));

    // The second request carries three messages: the user's, the assistant's with all three
    // received blocks, and a user message with one tool_result per tool_use, matched by
    // tool_use_id. The unknown tool becomes an error text in its result instead of failing the
    // call.
    json second = json::parse(requests[1].body);
    ASSERT_EQ(second["messages"].size(), 3u);
    EXPECT_EQ(second["messages"][1]["role"], "assistant");
    EXPECT_EQ(second["messages"][1]["content"].size(), 3u); // every block, as received
    EXPECT_EQ(second["messages"][2],
              (json{{"role", "user"},
                    {"content", json::array({{{"content", "ok: note 'Plan' written"},
                                              {"tool_use_id", "t1"},
                                              {"type", "tool_result"}},
                                             {{"content", "error: unknown tool 'List_Notes'"},
                                              {"tool_use_id", "t2"},
                                              {"type", "tool_result"}}})}}));
}

TEST_F(ChatLoopTest, FinalAnswersEndTheCallWithoutRunningTools) {
    // One reply has tool_use blocks but stop reason "end_turn", and the other has stop reason
    // "tool_use" but no tool_use blocks. Both end the call after one request, so running tools
    // needs both conditions together.
    const std::pair<json, std::string> finals[] = {
        {json::array(
             {{{"type", "text"}, {"text", "Hallo"}}, tool_use("t1", "add_note", {{"name", "X"}})}),
         "end_turn"},
        {json::array({{{"type", "text"}, {"text", "Hallo"}}}), "tool_use"},
    };
    for (const auto& [content, stop] : finals) {
        // A fresh server is started per case. The handler captures content and stop by reference,
        // which stays valid while this iteration runs.
        LoopbackHttpServer server([&](const RecordedRequest&) {
            return FakeReply{200, messages_reply(content, stop)};
        });
        auto state = state_with(LlmProvider::Claude, server.base_url() + "/v1/messages");
        auto reply = quory_send(state, "");
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(*reply, (json{{"reply", "Hallo"}, {"toolCalls", json::array()}}));
        EXPECT_FALSE(m_notes->read("X"));
    }
}

// The handler always asks for append_note, so only the loop limit ends the call. The note holds
// eight "x" lines, which shows that the tools of the eighth reply still ran before the error.
TEST_F(ChatLoopTest, StopsAfterEightModelCallsWithTheirToolsRun) {
    LoopbackHttpServer server([](const RecordedRequest&) {
        return FakeReply{
            200, messages_reply(
                     json::array({tool_use("t", "append_note", {{"name", "log"}, {"text", "x"}})}),
                     "tool_use")};
    });
    auto state = state_with(LlmProvider::Claude, server.base_url() + "/v1/messages");
    auto reply = quory_send(state, "loop");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Quory: Tool-Schleifen-Limit erreicht (mögliche Fehlkonfiguration)");
    EXPECT_EQ(server.requests().size(), 8u);
    EXPECT_EQ(m_notes->read("log"), std::optional<std::string>("x\nx\nx\nx\nx\nx\nx\nx"));
}

// Error bodies longer than 500 bytes are cut to 500 bytes and "…" is appended, while exactly 500
// bytes are kept whole. With 499 'a' followed by a two-byte character, the cut at 500 would split
// that character, so the text is cut back to 499 bytes. The key never shows up in any of these
// errors.
TEST_F(ChatLoopTest, ProviderFailuresBecomeTheUsersErrorText) {
    const std::string long_body(600, 'e');
    const std::string two_byte_at_500 = std::string(499, 'a') + "\xC3\xA4" + "tail";
    struct Case {
        FakeReply reply;
        std::string expected;
    } cases[] = {
        {{401, long_body}, "Quory: Anthropic-API-Fehler 401: " + std::string(500, 'e') + "…"},
        {{500, std::string(500, 'e')}, "Quory: Anthropic-API-Fehler 500: " + std::string(500, 'e')},
        {{429, two_byte_at_500}, "Quory: Anthropic-API-Fehler 429: " + std::string(499, 'a') + "…"},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const RecordedRequest&) { return c.reply; });
        auto state = state_with(LlmProvider::Claude, server.base_url() + "/v1/messages");
        auto reply = quory_send(state, "hi");
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.expected);
        EXPECT_EQ(reply.error().find("sk-test"), std::string::npos);
    }

    // A 200 status with a body that is not JSON gives the "Antwort nicht lesbar: " prefix followed
    // by the parser's detail.
    LoopbackHttpServer garbled([](const RecordedRequest&) { return FakeReply{200, "not json"}; });
    auto state = state_with(LlmProvider::Claude, garbled.base_url() + "/v1/messages");
    auto unreadable = quory_send(state, "hi");
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().rfind("Quory: Antwort nicht lesbar: ", 0), 0u)
        << unreadable.error();
    // 100000 open brackets hit the 256-level bound, and the error names that bound.
    LoopbackHttpServer deep([](const RecordedRequest&) {
        return FakeReply{200, "{\"content\":" + std::string(100000, '[') + "}"};
    });
    auto deep_state = state_with(LlmProvider::Claude, deep.base_url() + "/v1/messages");
    auto too_deep = quory_send(deep_state, "hi");
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error(), "Quory: Antwort nicht lesbar: nesting deeper than 256 levels");

    // Nothing listens on a port taken from unused_loopback_port, so the connection fails. The
    // error must carry some detail after its prefix, as EXPECT_GT checks.
    auto offline = state_with(LlmProvider::Claude,
                              "http://127.0.0.1:" + std::to_string(unused_loopback_port()));
    auto network = quory_send(offline, "hi");
    ASSERT_FALSE(network.ok());
    EXPECT_EQ(network.error().rfind("Quory: Netzwerkfehler zur Anthropic-API: ", 0), 0u)
        << network.error();
    EXPECT_GT(network.error().size(),
              std::string("Quory: Netzwerkfehler zur Anthropic-API: ").size());
}

// A key containing CR LF is refused before any connection is made. The server records nothing, and
// the key does not appear in the error.
TEST_F(ChatLoopTest, KeyWithALineBreakInsideIsNeverSent) {
    LoopbackHttpServer server([](const RecordedRequest&) { return FakeReply{200, "{}"}; });
    ScopedEnv key("ANTHROPIC_API_KEY", "sk-a\r\nx-injected: 1");
    auto state = state_with(LlmProvider::Claude, server.base_url() + "/v1/messages");
    auto reply = quory_send(state, "hi");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().rfind("Quory: Netzwerkfehler zur Anthropic-API: ", 0), 0u);
    EXPECT_EQ(reply.error().find("sk-a"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ChatLoopTest, WithoutAProviderNothingIsSent) {
    LoopbackHttpServer server([](const RecordedRequest&) { return FakeReply{200, "{}"}; });
    auto none = state_with(LlmProvider::None, server.base_url());
    ScopedEnv no_key("ANTHROPIC_API_KEY", " ");
    // A key of only a blank counts as no key, just like the None provider. Both quory_send and
    // quory_summarize then return kNoProvider without sending anything.
    auto claude_without_key = state_with(LlmProvider::Claude, server.base_url());
    for (auto* state : {&none, &claude_without_key}) {
        for (auto reply : {quory_send(*state, "hi"), quory_summarize(*state, "missing")}) {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error(), quory_texts::kNoProvider);
        }
    }
    EXPECT_TRUE(server.requests().empty());
    std::string text = quory_texts::kNoProvider;
    EXPECT_EQ(text.rfind("Quory: ", 0), 0u);
    EXPECT_NE(text.find("ANTHROPIC_API_KEY"), std::string::npos);
    EXPECT_NE(text.find("(erwartet auf 127.0.0.1:11434)."), std::string::npos);
}

} // namespace
} // namespace qv::test
