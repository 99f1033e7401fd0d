/*
 * Tests the Ollama and summary paths of the assistant against a LoopbackHttpServer that scripts
 * each reply and records each request. The chat test follows a two-round tool-calling exchange and
 * pins how the conversation is turned into Ollama's wire format. The failure tests pin the error
 * text for a bad status, an unreadable body, a refused connection and a stalled server. The
 * summary tests check that a terminal's scrollback tail is sent without tools and that the reply
 * is written to a note named after the terminal, with both Ollama and Claude. Each test points the
 * environment at its server with ScopedEnv before it calls state_with.
 */
#include "fixture.hpp"

#include <orchestrator/commands.hpp>
#include <orchestrator/texts.hpp>

#include <core/json.hpp>

namespace qv::test {
namespace {

class OllamaTest : public OrchestratorTest {};

TEST_F(OllamaTest, ConvertsTheConversationAndReadsToolCalls) {
    int calls = 0;
    // The handler runs once per request on the server's thread. The captured counter gives the
    // first request a reply with two tool calls, the second of them an empty object, and gives
    // every later request a plain final reply, so quory_send makes two requests.
    LoopbackHttpServer server([&](const RecordedRequest&) {
        if (calls++ == 0)
            return FakeReply{
                200,
                to_wire(json{
                    {"message",
                     {{"content", "Ich schaue nach."},
                      {"tool_calls",
                       json::array(
                           {{{"function", {{"name", "read_note"}, {"arguments", {{"name", "a"}}}}}},
                            json::object()})}}}})};
        return FakeReply{200, to_wire(json{{"message", {{"content", "A sagt hallo"}}}})};
    });
    ScopedEnv url("QUORVANE_OLLAMA_URL", server.base_url());
    ScopedEnv model("QUORVANE_OLLAMA_MODEL", "qwen-test");
    ASSERT_TRUE(m_notes->write("a", "hallo").ok());
    auto state = state_with(LlmProvider::Ollama);

    auto reply = quory_send(state, "Was steht in a?");
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The empty second call comes back as a call with name "" and an empty input object; it is not
    // dropped.
    EXPECT_EQ(*reply,
              (json{{"reply", "A sagt hallo"},
                    {"toolCalls", json::array({{{"input", {{"name", "a"}}}, {"name", "read_note"}},
                                               {{"input", json::object()}, {"name", ""}}})}}));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/chat");
    EXPECT_EQ(requests[0].headers["content-type"], "application/json");
    // Ollama requests carry no API key header.
    EXPECT_EQ(requests[0].headers.count("x-api-key"), 0u);
    json first = json::parse(requests[0].body);
    EXPECT_EQ(first["model"], "qwen-test");
    EXPECT_EQ(first["stream"], false);
    // With no earlier history, the first request holds only the system prompt followed by the
    // user's text.
    EXPECT_EQ(first["messages"],
              json::array({{{"content", quory_texts::kChatSystemPrompt}, {"role", "system"}},
                           {{"content", "Was steht in a?"}, {"role", "user"}}}));
    // All six tool definitions are sent. Each is wrapped as a "function" entry whose input schema
    // goes under "parameters"; index 3 is read_note because of the order tool_definitions uses.
    ASSERT_EQ(first["tools"].size(), 6u);
    EXPECT_EQ(first["tools"][3],
              (json{{"type", "function"},
                    {"function",
                     {{"name", "read_note"},
                      {"description", "Read the full content of a shared sticky note by name."},
                      {"parameters",
                       {{"type", "object"},
                        {"properties",
                         {{"name", {{"type", "string"}, {"description", "The note's name."}}}}},
                        {"required", {"name"}}}}}}}));

    json second = json::parse(requests[1].body);
    // The replayed conversation is system, user, the first reply's text as an assistant message,
    // and one tool message; the assistant message keeps only its content, not the tool calls.
    ASSERT_EQ(second["messages"].size(), 4u);
    EXPECT_EQ(second["messages"][2],
              (json{{"content", "Ich schaue nach."}, {"role", "assistant"}}));
    // Both tool results, read_note's "hallo" and the unknown-tool error for the nameless call, are
    // joined by a newline into a single tool-role message.
    EXPECT_EQ(second["messages"][3],
              (json{{"content", "hallo\nerror: unknown tool ''"}, {"role", "tool"}}));
}

TEST_F(OllamaTest, FailuresNameTheLocalServer) {
    // The reply depends on the body: a prompt containing "broken" gets status 200 with the cut-off
    // JSON "{", and any other prompt gets a 404.
    LoopbackHttpServer server([](const RecordedRequest& r) {
        return r.body.find("broken") != std::string::npos ? FakeReply{200, "{"}
                                                          : FakeReply{404, "model not found"};
    });
    ScopedEnv url("QUORVANE_OLLAMA_URL", server.base_url());
    auto state = state_with(LlmProvider::Ollama);
    auto missing = quory_send(state, "hi");
    ASSERT_FALSE(missing.ok());
    // A non-success status puts both the code and the body text into the error.
    EXPECT_EQ(missing.error(), "Quory: Ollama-Fehler 404: model not found");
    auto broken = quory_send(state, "broken");
    ASSERT_FALSE(broken.ok());
    // rfind(prefix, 0) == 0 checks that the error starts with the prefix; the parser's detail
    // after it is not pinned.
    EXPECT_EQ(broken.error().rfind("Quory: Ollama-Antwort nicht lesbar: ", 0), 0u);

    // This later ScopedEnv overrides the URL while the state built earlier stays in use, and the
    // unreachable error shows the URL is read at each send.
    ScopedEnv offline("QUORVANE_OLLAMA_URL",
                      "http://127.0.0.1:" + std::to_string(unused_loopback_port()));
    auto unreachable = quory_send(state, "hi");
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error().rfind(quory_texts::kOllamaUnreachablePrefix, 0), 0u);
}

TEST_F(OllamaTest, AStalledServerEndsInTheTimeOut) {
    LoopbackHttpServer server([](const RecordedRequest&) {
        // A stalling reply keeps the connection open without answering, so only the client's
        // time-out can end the call.
        FakeReply reply;
        reply.stall = true;
        return reply;
    });
    ScopedEnv url("QUORVANE_OLLAMA_URL", server.base_url());
    auto state = state_with(LlmProvider::Ollama, "", 200);
    auto reply = quory_send(state, "hi");
    ASSERT_FALSE(reply.ok());
    // A stall is reported with the same prefix as a refused connection.
    EXPECT_EQ(reply.error().rfind(quory_texts::kOllamaUnreachablePrefix, 0), 0u);
}

class SummaryTest : public OrchestratorTest {};

TEST_F(SummaryTest, WritesTheReplyAsANoteNamedAfterTheTerminal) {
    // The two replies are used in order by the two summaries; the final request count confirms
    // that no third request is made.
    std::string replies[] = {"Baut gerade.", ""};
    int call = 0;
    LoopbackHttpServer server([&](const RecordedRequest&) {
        return FakeReply{200, to_wire(json{{"message", {{"content", replies[call++]}}}})};
    });
    ScopedEnv url("QUORVANE_OLLAMA_URL", server.base_url());
    // 40,000 bytes whose tail would start inside "ä" (byte 7,232 is its second byte).
    std::string scrollback = std::string(7231, 'a') + "ä" + std::string(40000 - 7233, 'b');
    add_terminal("t-1", "Build Box", scrollback);
    auto state = state_with(LlmProvider::Ollama);

    auto first = quory_summarize(state, "Build Box");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, (json{{"note_name", "Quory: Build Box"}}));
    // The note name is "Quory: " followed by the terminal's name exactly as given.
    EXPECT_EQ(m_notes->read("Quory: Build Box"), std::optional<std::string>("Baut gerade."));

    json body = json::parse(server.requests()[0].body);
    // Summary requests carry no tools.
    EXPECT_EQ(body.count("tools"), 0u);
    EXPECT_EQ(body["messages"][0]["content"], quory_texts::kSummarySystemPrompt);
    // The scrollback is 7,231 'a', the two bytes of "ä" and 32,767 'b', which makes 40,000 bytes.
    // A 32,768-byte tail would start at index 7,232, the second byte of "ä", so the cut moves to
    // 7,233 and only the 'b's follow the prompt header.
    EXPECT_EQ(body["messages"][1]["content"],
              "Fasse den folgenden Scrollback des Terminals \"Build Box\" zusammen:\n\n" +
                  std::string(40000 - 7233, 'b'));
    // Taking the tail for the summary leaves the stored scrollback at its full 40,000 bytes.
    EXPECT_EQ(m_pty->lock().find("t-1")->scrollback.size(), 40000u);

    // A second summary replaces the first, even with an empty reply.
    ASSERT_TRUE(quory_summarize(state, "Build Box").ok());
    // The second summary overwrites the note, and the empty reply leaves it empty.
    EXPECT_EQ(m_notes->read("Quory: Build Box"), std::optional<std::string>(""));

    // The terminal lookup is case-sensitive; the failed lookup sends no request, so the count
    // stays at two.
    auto unknown = quory_summarize(state, "build box");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "Quory: kein Terminal namens 'build box'");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(SummaryTest, UsesTheSummaryModelWithClaude) {
    LoopbackHttpServer server([](const RecordedRequest&) {
        return FakeReply{200, R"({"content":[{"type":"text","text":"Leer."}]})"};
    });
    ScopedEnv key("ANTHROPIC_API_KEY", "sk-s");
    add_terminal("t-2", "empty", "");
    // With Claude, state_with receives the full messages URL and the key comes from
    // ANTHROPIC_API_KEY.
    auto state = state_with(LlmProvider::Claude, server.base_url() + "/v1/messages");
    ASSERT_TRUE(quory_summarize(state, "empty").ok());
    json body = json::parse(server.requests()[0].body);
    EXPECT_EQ(body["model"], "claude-haiku-4-5-20251001");
    // Claude takes the system prompt as a top-level "system" field, so messages[0] is the user's
    // prompt.
    EXPECT_EQ(body["system"], quory_texts::kSummarySystemPrompt);
    EXPECT_EQ(body.count("tools"), 0u);
    // An empty scrollback still sends the prompt header, ending in its two newlines.
    EXPECT_EQ(body["messages"][0]["content"],
              "Fasse den folgenden Scrollback des Terminals \"empty\" zusammen:\n\n");
}

} // namespace
} // namespace qv::test
