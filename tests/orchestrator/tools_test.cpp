/*
 * Tests the assistant's tools through run_tool, on a state with no provider, against the fixture's
 * notes store and terminal sessions. It pins the tool list, a few schemas and the prompt lengths,
 * the text each tool returns for good and bad input, and where scrollback_tail cuts. Tool results
 * are plain strings, and failures come back as "error: …" text.
 */
#include "fixture.hpp"

#include <orchestrator/texts.hpp>
#include <orchestrator/tools.hpp>

#include <cstring>

namespace qv::test {
namespace {

class ToolsTest : public OrchestratorTest {
protected:
    // No provider is needed: the tools run without any LLM.
    OrchestratorState m_state = state_with(LlmProvider::None);
    std::string run(const std::string& name, json input) {
        return run_tool(m_state, ToolCall{"id", name, std::move(input)});
    }
};

TEST_F(ToolsTest, DefinitionsAndPromptsArePinned) {
    auto tools = tool_definitions();
    std::vector<std::string> names;
    for (const auto& t : tools)
        names.push_back(t.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"list_terminals", "fetch_terminal_buffer", "list_notes",
                                        "read_note", "add_note", "append_note"}));
    EXPECT_EQ(tools[0].input_schema, (json{{"type", "object"}, {"properties", json::object()}}));
    EXPECT_EQ(tools[5].input_schema["required"], json::array({"name", "text"}));
    EXPECT_EQ(tools[4].input_schema["properties"]["content"]["description"],
              "The full note content.");
    // The prompt lengths are pinned in bytes, so any edit to either prompt fails here.
    EXPECT_EQ(std::strlen(quory_texts::kChatSystemPrompt), 497u);
    EXPECT_EQ(std::strlen(quory_texts::kSummarySystemPrompt), 333u);
}

TEST_F(ToolsTest, NotesTools) {
    EXPECT_EQ(run("list_notes", json::object()), "[]");
    EXPECT_EQ(run("read_note", json::object()), "error: read_note requires a 'name'");
    EXPECT_EQ(run("read_note", {{"name", 7}}), "error: read_note requires a 'name'");
    EXPECT_EQ(run("read_note", {{"name", "x"}}), "error: no note named 'x'");
    // add_note without content writes an empty note.
    EXPECT_EQ(run("add_note", {{"name", "empty"}}), "ok: note 'empty' written");
    EXPECT_EQ(run("read_note", {{"name", "empty"}}), "");

    // Appending to a missing note creates it with the text. A newline is inserted only when the
    // existing text is non-empty and does not already end in one, even if the appended text is
    // empty ("old" plus "" gives "old\n").
    const struct {
        std::optional<std::string> before;
        std::string text, after;
    } appends[] = {
        {std::nullopt, "new", "new"}, {"", "t", "t"},       {"old\n", "t", "old\nt"},
        {"old", "t", "old\nt"},       {"old", "", "old\n"},
    };
    int i = 0;
    for (const auto& a : appends) {
        std::string name = "n" + std::to_string(i++);
        if (a.before) {
            ASSERT_TRUE(m_notes->write(name, *a.before).ok());
        }
        EXPECT_EQ(run("append_note", {{"name", name}, {"text", a.text}}),
                  "ok: appended to note '" + name + "'");
        EXPECT_EQ(m_notes->read(name), std::optional<std::string>(a.after));
    }
    // Input that is not an object is treated as having no name.
    EXPECT_EQ(run("append_note", "not an object"), "error: append_note requires a 'name'");
    // The listing starts with the note "empty", and each entry holds only a name.
    EXPECT_EQ(run("list_notes", {}).substr(0, 18), R"([{"name":"empty"},)");
}

TEST_F(ToolsTest, TerminalTools) {
    EXPECT_EQ(run("list_terminals", {}), "[]");
    add_terminal("id-1", "Agent", "hello");
    // Each terminal entry gives its name and its terminalId.
    EXPECT_EQ(run("list_terminals", {}), R"([{"name":"Agent","terminalId":"id-1"}])");
    EXPECT_EQ(run("fetch_terminal_buffer", {{"name", "Agent"}}), "hello");
    // Terminal names must match exactly: a different case or a trailing space finds nothing.
    EXPECT_EQ(run("fetch_terminal_buffer", {{"name", "agent"}}),
              "error: no terminal named 'agent'");
    EXPECT_EQ(run("fetch_terminal_buffer", {{"name", "Agent "}}),
              "error: no terminal named 'Agent '");
    EXPECT_EQ(run("fetch_terminal_buffer", {}), "error: fetch_terminal_buffer requires a 'name'");
    // Tool names are case-sensitive.
    EXPECT_EQ(run("LIST_NOTES", {}), "error: unknown tool 'LIST_NOTES'");
}

TEST_F(ToolsTest, ScrollbackTailStartsAtACharacterBoundary) {
    // The tail keeps at most 32,768 bytes.
    EXPECT_EQ(scrollback_tail(std::string(32768, 'x')).size(), 32768u);
    EXPECT_EQ(scrollback_tail(std::string(40000, 'x')).size(), 32768u);
    // "€" is three bytes; the cut lands on its second byte and moves past it.
    std::string text = std::string(7231, 'a') + "€" + std::string(40000 - 7234, 'b');
    // 7,231 + 3 + 32,766 = 40,000 bytes. The cut at index 7,232 falls on the second byte of "€"
    // (bytes 7,231 to 7,233), so the tail starts at 7,234 and holds the 32,766 'b's.
    EXPECT_EQ(scrollback_tail(text), std::string(40000 - 7234, 'b'));
}

} // namespace
} // namespace qv::test
