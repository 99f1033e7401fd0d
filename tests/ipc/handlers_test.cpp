// The list, check, note, connect, dismiss and preset requests against real terminals, a real
// notes store and the rope list; exact reply texts and the notifications they send.

#include "ipc_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace qv::test {
namespace {

// Sets "command" and "terminalId" last, so they win over any in extra; the caller defaults to t1.
json req(const std::string& command, json extra = json::object(),
         const std::string& caller = "t1") {
    extra["command"] = command;
    extra["terminalId"] = caller;
    return extra;
}

// Encoded through the real error reply, so the expected text matches the handlers' key order
// exactly.
std::string err(const std::string& text) {
    return wire::encode(wire::error_reply(text));
}
// result must already be encoded JSON text matching the encoder's output byte for byte.
std::string ok(const std::string& result) {
    return "{\"ok\":true,\"result\":" + result + "}";
}

class HandlersTest : public ::testing::Test {
protected:
    // A fresh world for each test, so terminals, notes and ropes never carry over.
    BridgeWorld w;
};

TEST_F(HandlersTest, ListShowsRopedTerminalsAndMarksRopedNotes) {
    ASSERT_TRUE(w.spawn("t1", "Alice"));
    ASSERT_TRUE(w.spawn("t2", "Bob"));
    ASSERT_TRUE(w.spawn("t3", "Carol"));
    ASSERT_TRUE(w.notes->write("plan", "x"));
    ASSERT_TRUE(w.notes->write("alpha", "y"));
    // Before any rope, agents is empty and every note is listed with connected false, in name
    // order.
    EXPECT_EQ(w.reply(req("list")),
              ok(R"({"agents":[],"notes":[{"connected":false,"name":"alpha"},)"
                 R"({"connected":false,"name":"plan"}]})"));
    // The rope runs from Bob to Alice and still shows Bob to Alice.
    w.connections->add("t2", "t1");
    w.connections->add("t1", "note:plan");
    // A rope to a missing terminal lists nothing.
    w.connections->add("t1", "gone-terminal");
    w.connections->add("t2", "t3");
    EXPECT_EQ(w.reply(req("list")),
              ok(R"({"agents":[{"name":"Bob","terminalId":"t2"}],"notes":[{"connected":false,)"
                 R"("name":"alpha"},{"connected":true,"name":"plan"}]})"));
    // Carol sees Bob only.
    EXPECT_EQ(w.reply(req("list", json::object(), "t3")),
              ok(R"({"agents":[{"name":"Bob","terminalId":"t2"}],"notes":[{"connected":false,)"
                 R"("name":"alpha"},{"connected":false,"name":"plan"}]})"));
    // Listing sends no notifications.
    EXPECT_TRUE(w.recorded.take().empty());
}

TEST_F(HandlersTest, CheckReturnsTheRopedPeersScreen) {
    ASSERT_TRUE(w.spawn("t1", "Alice"));
    ASSERT_TRUE(w.spawn("t2", "Bob"));
    w.connections->add("t1", "t2");
    struct Case {
        json body;
        std::string reply;
    };
    // A non-string target is a "bad request". Names are not trimmed: " Bob" finds nothing. The
    // caller itself is "not connected".
    const Case cases[] = {
        {req("check"), err("check requires a target name")},
        {req("check", {{"target", 5}}), err("bad request")},
        {req("check", {{"target", "Zed"}}), err("no terminal named 'Zed'")},
        {req("check", {{"target", " Bob"}}), err("no terminal named ' Bob'")},
        {req("check", {{"target", "Alice"}}), err("not connected to 'Alice'")},
        {req("check", {{"target", "Bob"}}), ok(R"({"output":"$"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        EXPECT_EQ(w.reply(c.body), c.reply);
    }
}

TEST_F(HandlersTest, NoteRequests) {
    ASSERT_TRUE(w.notes->write("n", "one\ntwo\nthree"));
    struct Case {
        json extra;
        std::string reply;
    };
    // Subcommands are case-sensitive. offset counts lines from 1: offset 2 with limit 1 gives
    // "two\n". A negative, string or floating offset is ignored and the whole note comes back,
    // while limit 0 gives nothing. A write without content leaves an empty note. An edit with no
    // replacement removes 'old': "one\ntwo\nthree" less "two\n" leaves "one\nthree". Create trims
    // its name.
    const Case cases[] = {
        {{{"sub", "List"}}, err("unknown note subcommand: List")},
        {json::object(), err("unknown note subcommand: ")},
        {{{"sub", "list"}}, ok(R"({"notes":[{"name":"n"}]})")},
        {{{"sub", "read"}}, err("note read requires a name")},
        {{{"sub", "read"}, {"name", "zz"}}, err("no note named 'zz'")},
        {{{"sub", "read"}, {"name", "n"}}, ok(R"({"content":"one\ntwo\nthree"})")},
        {{{"sub", "read"}, {"name", "n"}, {"offset", 2}, {"limit", 1}},
         ok(R"({"content":"two\n"})")},
        {{{"sub", "read"}, {"name", "n"}, {"offset", -1}}, ok(R"({"content":"one\ntwo\nthree"})")},
        {{{"sub", "read"}, {"name", "n"}, {"offset", "2"}}, ok(R"({"content":"one\ntwo\nthree"})")},
        {{{"sub", "read"}, {"name", "n"}, {"offset", 2.0}}, ok(R"({"content":"one\ntwo\nthree"})")},
        {{{"sub", "read"}, {"name", "n"}, {"limit", 0}}, ok(R"({"content":""})")},
        {{{"sub", "write"}, {"content", "x"}}, err("note write requires a name")},
        {{{"sub", "write"}, {"name", "w"}, {"content", "hello"}}, ok(R"({"name":"w"})")},
        {{{"sub", "write"}, {"name", "w"}}, ok(R"({"name":"w"})")},
        {{{"sub", "read"}, {"name", "w"}}, ok(R"({"content":""})")},
        {{{"sub", "edit"}, {"old", "a"}}, err("note edit requires a name")},
        {{{"sub", "edit"}, {"name", "n"}}, err("note edit requires non-empty 'old'")},
        {{{"sub", "edit"}, {"name", "n"}, {"old", ""}}, err("note edit requires non-empty 'old'")},
        {{{"sub", "edit"}, {"name", "n"}, {"old", 3}}, err("note edit requires non-empty 'old'")},
        {{{"sub", "edit"}, {"name", "n"}, {"old", "two\n"}}, ok(R"({"name":"n"})")},
        {{{"sub", "read"}, {"name", "n"}}, ok(R"({"content":"one\nthree"})")},
        {{{"sub", "create"}, {"name", "  Topic  "}, {"content", "c"}}, ok(R"({"name":"Topic"})")},
        {{{"sub", "delete"}}, err("note delete requires a name")},
        {{{"sub", "delete"}, {"name", "Topic"}}, ok(R"({"name":"Topic"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        EXPECT_EQ(w.reply(req("note", c.extra)), c.reply);
    }
    // Blank names: create derives a name from the content; the others pass them on unchanged.
    auto made = json::parse(
        w.reply(req("note", {{"sub", "create"}, {"name", "   "}, {"content", "# Heading\nbody"}})));
    ASSERT_TRUE(made["ok"].get<bool>());
    EXPECT_NE(made["result"]["name"], "   ");
    // Read does not trim: the error quotes the blank name as given.
    EXPECT_EQ(w.reply(req("note", {{"sub", "read"}, {"name", "  "}})), err("no note named '  '"));
    // Store errors pass through unchanged.
    auto missing = json::parse(w.reply(req("note", {{"sub", "delete"}, {"name", "nope"}})));
    EXPECT_FALSE(missing["ok"].get<bool>());
    EXPECT_TRUE(missing["error"].is_string());
    // Note requests send no notifications.
    EXPECT_TRUE(w.recorded.take().empty());
}

TEST_F(HandlersTest, ConnectResolvesTerminalsBeforeNotes) {
    ASSERT_TRUE(w.spawn("t1", "Alice"));
    ASSERT_TRUE(w.spawn("t2", "Bob"));
    ASSERT_TRUE(w.notes->write("Bob", "a note named like a terminal"));
    ASSERT_TRUE(w.notes->write("plan", "p"));
    struct Case {
        json extra;
        std::string reply;
        std::vector<std::string> events;
    };
    // Names are trimmed, tabs too, but case-sensitive. Only a new rope sends "changed". Bob to
    // Alice repeats the rope the other way and sends nothing. Alice to Alice sends nothing.
    const Case cases[] = {
        {{{"from", "Alice"}}, err("connect requires 'from' and 'to' names"), {}},
        {{{"from", "  "}, {"to", "Bob"}}, err("connect requires 'from' and 'to' names"), {}},
        {{{"from", "Alice"}, {"to", "bob"}}, err("no terminal or note named 'bob'"), {}},
        {{{"from", " Zed "}, {"to", "Bob"}}, err("no terminal or note named 'Zed'"), {}},
        {{{"from", " Alice\t"}, {"to", "Bob"}}, ok("{}"), {"changed"}},
        {{{"from", "Bob"}, {"to", "Alice"}}, ok("{}"), {}},
        {{{"from", "Alice"}, {"to", "Alice"}}, ok("{}"), {}},
        {{{"from", "Alice"}, {"to", "plan"}}, ok("{}"), {"changed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        EXPECT_EQ(w.reply(req("connect", c.extra)), c.reply);
        EXPECT_EQ(w.recorded.take(), c.events);
    }
    using Pair = ConnectionsState::Pair;
    // No self rope and no second Alice–Bob rope were added, and "Bob" meant the terminal, not the
    // note of that name.
    EXPECT_EQ(w.connections->list(), (std::vector<Pair>{{"t1", "t2"}, {"t1", "note:plan"}}));
}

TEST_F(HandlersTest, DismissKillsRemovesAndNotifiesInOrder) {
    ASSERT_TRUE(w.spawn("t1", "Alice"));
    ASSERT_TRUE(w.spawn("t2", "Bob"));
    ASSERT_TRUE(w.spawn("t3", "Carol"));
    ASSERT_TRUE(w.notes->write("Dora", "only a note"));
    w.connections->add("t1", "t2");
    w.connections->add("t3", "t1");
    EXPECT_EQ(w.reply(req("dismiss")), err("dismiss requires a name"));
    // A note of that name alone is not enough: dismiss acts on terminals only.
    EXPECT_EQ(w.reply(req("dismiss", {{"name", "Dora"}})), err("no terminal named 'Dora'"));
    EXPECT_EQ(w.reply(req("dismiss", {{"name", " Bob "}})), ok(R"({"name":"Bob"})"));
    // The rope change is announced before the removal.
    EXPECT_EQ(w.recorded.take(), (std::vector<std::string>{"changed", "removed t2"}));
    EXPECT_EQ(w.screen("t2"), "<gone>");
    using Pair = ConnectionsState::Pair;
    // Only the rope that did not touch Bob is left.
    EXPECT_EQ(w.connections->list(), (std::vector<Pair>{{"t3", "t1"}}));
    // A terminal may dismiss itself; without ropes only the removal is sent.
    w.connections->remove_node("t1");
    EXPECT_EQ(w.reply(req("dismiss", {{"name", "Alice"}})), ok(R"({"name":"Alice"})"));
    EXPECT_EQ(w.recorded.take(), (std::vector<std::string>{"removed t1"}));
}

// Two terminals named alike, one roped to the caller: check, connect and dismiss by that name
// mean the roped one; a caller roped to neither gets the first in the table's order.
TEST_F(HandlersTest, SameNamedTerminalsResolveToTheCallersRopedPeer) {
    const auto named = w.spawn_same_named();
    ASSERT_TRUE(named);
    ASSERT_TRUE(w.spawn("t4", "Loner"));
    ASSERT_TRUE(w.notes->write("plan", "p"));
    const std::string first = named->first, roped = named->roped;

    EXPECT_EQ(w.reply(req("check", {{"target", "Shell"}})), ok(R"({"output":"$"})"));
    // From t1 the name means its roped twin; from t4, roped to neither, it means the first in the
    // table.
    EXPECT_EQ(w.context.terminal_named("t1", "Shell"), roped);
    EXPECT_EQ(w.context.terminal_named("t4", "Shell"), first);
    EXPECT_EQ(w.context.terminal_named("t1", "Nobody"), std::nullopt);
    // The first twin is not roped to t4, so t4's check is refused.
    EXPECT_EQ(w.reply(req("check", {{"target", "Shell"}}, "t4")), err("not connected to 'Shell'"));

    EXPECT_EQ(w.reply(req("connect", {{"from", "Shell"}, {"to", "plan"}})), ok("{}"));
    EXPECT_EQ(w.reply(req("connect", {{"from", "Shell"}, {"to", "plan"}}, "t4")), ok("{}"));
    using Pair = ConnectionsState::Pair;
    // Each caller's connect roped a different twin to the note.
    EXPECT_EQ(w.connections->list(),
              (std::vector<Pair>{{"t1", roped}, {roped, "note:plan"}, {first, "note:plan"}}));

    EXPECT_EQ(w.reply(req("dismiss", {{"name", "Shell"}})), ok(R"({"name":"Shell"})"));
    EXPECT_EQ(w.screen(roped), "<gone>");
    EXPECT_EQ(w.screen(first), "$");
    // With the roped one gone, the name means the other again.
    EXPECT_EQ(w.reply(req("dismiss", {{"name", "Shell"}}, "t4")), ok(R"({"name":"Shell"})"));
    EXPECT_EQ(w.screen(first), "<gone>");
}

TEST_F(HandlersTest, PresetsFollowThePreferencesFile) {
    // Points HOME at the test folder, so the preferences file read below is the one this test
    // writes.
    ScopedEnv home("HOME", w.dir.path().string());
    EXPECT_EQ(w.reply(req("preset")), err("unknown preset subcommand: "));
    EXPECT_EQ(w.reply(req("preset", {{"sub", "List"}})), err("unknown preset subcommand: List"));
    auto builtin = json::parse(w.reply(req("preset", {{"sub", "list"}})));
    const json& presets = builtin["result"]["presets"];
    // With no preferences file, five built-in presets, each with two fields, the last with an
    // empty command.
    ASSERT_EQ(presets.size(), 5u);
    EXPECT_EQ(presets.back()["command"], "");
    for (const auto& p : presets)
        EXPECT_EQ(p.size(), 2u);

    std::filesystem::create_directories(w.dir.path() / ".quorvane");
    std::ofstream(w.dir.path() / ".quorvane" / "preferences.json") << R"({"agentPresets":[]})";
    // An empty agentPresets list replaces the built-ins, and the file is read again on this
    // request.
    EXPECT_EQ(w.reply(req("preset", {{"sub", "list"}})), ok(R"({"presets":[]})"));
}

} // namespace
} // namespace qv::test
