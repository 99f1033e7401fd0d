// The role, role-assignment and recruit requests against the real role store under a scratch
// HOME and real /bin/sh terminals; exact reply texts and the notifications they send.

#include "ipc_fixture.hpp"

#include <roles/role_store.hpp>
#include <support/file_contents.hpp>
#include <terminal/commands.hpp>
#include <terminal/input.hpp>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Every request is sent as if from terminal t1, so the handlers treat t1 as the caller.
json req(const std::string& command, json extra = json::object()) {
    extra["command"] = command;
    extra["terminalId"] = "t1";
    return extra;
}
json role(const std::string& sub, json extra = json::object()) {
    extra["sub"] = sub;
    return req("role", std::move(extra));
}
// The exact encoded bytes of an error reply, so comparisons cover the whole reply and not just the
// message.
std::string error(const std::string& text) {
    return wire::encode(wire::error_reply(text));
}
std::string ok(const json& result) {
    return wire::encode(wire::ok_reply(result));
}

// HOME points at the world's scratch folder, so the role store lives under `<dir>/.quorvane/roles`
// and is empty at the start. USERPROFILE is unset so it cannot offer another home.
class RoleHandlers : public ::testing::Test {
protected:
    BridgeWorld w;
    ScopedEnv home{"HOME", w.dir.path().string()};
    ScopedEnv profile{"USERPROFILE", std::nullopt};
    fs::path roles() const { return w.dir.path() / ".quorvane" / "roles"; }

    // Goes straight to the role store and bypasses the bridge; gives "" when the store refuses.
    std::string create(const std::string& name, const std::string& prompt) {
        auto r = create_role(name, prompt);
        EXPECT_TRUE(r) << r.error();
        return r ? r->id : "";
    }
    // Returns "<gone>" for a missing session so that it is not confused with a session that has no
    // start command (nullopt).
    std::optional<std::string> session_command(const std::string& id) {
        auto guard = w.pty->lock();
        auto* s = guard.find(id);
        return s ? s->command : std::optional<std::string>("<gone>");
    }
    std::string session_name(const std::string& id) {
        auto guard = w.pty->lock();
        auto* s = guard.find(id);
        return s ? s->name : "<gone>";
    }
    std::string scrollback(const std::string& id) {
        auto r = pty_get_scrollback(*w.pty, id);
        return r ? r->get<std::string>() : "";
    }
    bool output_has(const std::string& id, const std::string& needle) {
        return eventually([&] { return scrollback(id).find(needle) != std::string::npos; });
    }
    // Starts a shell under `id` with a start command, as the front end or a recruit would.
    void spawn_with_command(const std::string& id, const std::string& name,
                            std::optional<std::string> command) {
        SpawnRequest r;
        r.terminal_id = id;
        r.name = name;
        r.command = std::move(command);
        r.cwd = w.dir.path().string();
        // Each spawned shell gets a freshly issued token in QUORVANE_TOKEN.
        r.env = {{"QUORVANE_TOKEN", IpcServer::issue_token()}};
        ASSERT_TRUE(spawn_terminal(w.pty, std::move(r)));
    }
};

TEST_F(RoleHandlers, ListShowCreateWriteEditDelete) {
    EXPECT_EQ(w.reply(role("list")), ok({{"roles", json::array()}}));
    // " Reviewer " is stored and reported as "Reviewer", and the reply carries the new id together
    // with the trimmed name.
    const auto created =
        json::parse(w.reply(role("create", {{"name", " Reviewer "}, {"prompt", "a-b-a"}})));
    const std::string id = created["result"]["id"];
    EXPECT_EQ(created, json::parse(ok({{"id", id}, {"name", "Reviewer"}})));
    create("Alpha", "first");
    const auto listed = json::parse(w.reply(role("list")));
    ASSERT_EQ(listed["result"]["roles"].size(), 2u);
    // With Alpha also created, Reviewer is the second entry of the list.
    EXPECT_EQ(listed["result"]["roles"][1], (json{{"id", id}, {"name", "Reviewer"}}));

    EXPECT_EQ(w.reply(role("show", {{"name", "Reviewer"}})),
              ok({{"name", "Reviewer"}, {"prompt", "a-b-a"}}));
    // Editing "a" to "X" in "a-b-a" gives "X-b-a": only the first occurrence is replaced.
    EXPECT_EQ(w.reply(role("edit", {{"name", "Reviewer"}, {"old", "a"}, {"new", "X"}})),
              ok({{"name", "Reviewer"}}));
    EXPECT_EQ(list_roles(roles()).value()[1].prompt, "X-b-a"); // only the first occurrence
    // A write with no "prompt" member empties the prompt, and CLAUDE.md then holds the role tag
    // with nothing between its lines.
    EXPECT_EQ(w.reply(role("write", {{"name", "Reviewer"}})), ok({{"name", "Reviewer"}}));
    EXPECT_EQ(list_roles(roles()).value()[1].prompt, "");
    EXPECT_EQ(read_file(roles() / id / "CLAUDE.md").rfind("<your_assigned_role>\n\n</", 0), 0u);
    EXPECT_EQ(w.reply(role("delete", {{"name", "Reviewer"}})), ok({{"name", "Reviewer"}}));
    EXPECT_FALSE(fs::exists(roles() / id));
    // None of the role commands sends a notification.
    EXPECT_TRUE(w.recorded.take().empty());
}

// Each case expects its exact reply. The empty "" is what a missing sub or a number sub reports,
// names are looked up without trimming (" Dev" is not "Dev"), and an edit with no "old" looks for
// ''.
TEST_F(RoleHandlers, RoleErrorTable) {
    create("Dev", "build it");
    struct Case {
        json request;
        std::string reply;
    } cases[] = {
        {req("role"), error("unknown role subcommand: ")},
        {role("List"), error("unknown role subcommand: List")},
        {req("role", {{"sub", 3}}), error("unknown role subcommand: ")},
        {role("show"), error("no role named ''")},
        {role("show", {{"name", " Dev"}}), error("no role named ' Dev'")},
        {role("write", {{"name", "Nobody"}}), error("no role named 'Nobody'")},
        {role("delete", {{"name", "Nobody"}}), error("no role named 'Nobody'")},
        {role("edit", {{"name", "Nobody"}, {"old", "x"}}), error("no role named 'Nobody'")},
        {role("edit", {{"name", "Dev"}}), error("'' not found in role 'Dev'")},
        {role("edit", {{"name", "Dev"}, {"old", "zzz"}}), error("'zzz' not found in role 'Dev'")},
        {role("create", {{"name", "  "}}), error("role name must not be empty")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(w.reply(c.request), c.reply) << c.request.dump();
    // After every refused request, Dev's prompt is still the one it was created with.
    EXPECT_EQ(list_roles(roles()).value()[0].prompt, "build it");

    // With HOME empty, every subcommand fails before reaching the store.
    ScopedEnv no_home("HOME", "");
    for (const char* sub : {"list", "show", "create", "write", "edit", "delete"})
        EXPECT_EQ(w.reply(role(sub, {{"name", "Dev"}})), error("no home directory")) << sub;
}

// Four role.json files name "Bad" with ids that are not a single plain path component ("..", "",
// "../dots", and x followed by a NUL). None of them counts as a role, so delete finds nothing and
// all four folders stay.
TEST_F(RoleHandlers, DeleteOnlyEverRemovesTheFolderTheIdNames) {
    // Ids from role.json that are not one plain component name no role at all.
    const std::pair<const char*, const char*> bad[] = {
        {"dots", ".."}, {"empty", ""}, {"slash", "../dots"}, {"nul", "x\\u0000"}};
    for (const auto& [folder, id] : bad)
        write_file(roles() / folder / "role.json",
                   std::string(R"({"id":")") + id + R"(","name":"Bad","prompt":""})");
    EXPECT_EQ(w.reply(role("delete", {{"name", "Bad"}})), error("no role named 'Bad'"));
    for (const auto& [folder, id] : bad)
        EXPECT_TRUE(fs::exists(roles() / folder)) << folder;

    // An id other than the folder's name removes the folder the id names, or fails.
    write_file(roles() / "own" / "role.json", R"({"id":"elsewhere","name":"Moved","prompt":""})");
    EXPECT_EQ(w.reply(role("delete", {{"name", "Moved"}})),
              error("delete role dir: No such file or directory"));
    EXPECT_TRUE(fs::exists(roles() / "own"));
    fs::create_directories(roles() / "elsewhere");
    EXPECT_EQ(w.reply(role("delete", {{"name", "Moved"}})), ok({{"name", "Moved"}}));
    EXPECT_FALSE(fs::exists(roles() / "elsewhere"));
    EXPECT_TRUE(fs::exists(roles() / "own"));
}

TEST_F(RoleHandlers, AssignRestartsInPlace) {
    const std::string id = create("Reviewer", "Review.");
    // The '' splits STARTED as typed, so only the command's real output matches.
    spawn_with_command("t1", "Alice", "echo START''ED");
    ASSERT_TRUE(output_has("t1", "STARTED"));
    // The size its node gave it: the restarted shell must not be told 24 x 80 instead.
    ASSERT_TRUE(pty_resize(*w.pty, "t1", 33, 61));
    ASSERT_TRUE(w.spawn("t2", "Bob"));
    w.connections->add("t1", "t2");
    const std::string token = token_of(*w.pty, "t1");
    // Each session token is 36 characters; the restart below must hand out a different one.
    ASSERT_EQ(token.size(), 36u);

    // Refusals in the order they are checked: the recruit name is checked first and "none" must be
    // a boolean. A false "none" with an empty role needs a role, the recruit is looked up before
    // the role, and role names are not trimmed.
    struct Case {
        json request;
        std::string reply;
    } errors[] = {
        {role("assign"), error("role assign requires a recruit name")},
        {role("assign", {{"recruit", "  "}, {"none", true}}),
         error("role assign requires a recruit name")},
        {role("assign", {{"recruit", "Alice"}}),
         error("role assign requires a role name (or --none)")},
        {role("assign", {{"recruit", "Alice"}, {"none", "true"}}), error("bad request")},
        {role("assign", {{"recruit", "Alice"}, {"none", false}, {"role", ""}}),
         error("role assign requires a role name (or --none)")},
        {role("assign", {{"recruit", "Zed"}, {"none", true}}), error("no terminal named 'Zed'")},
        {role("assign", {{"recruit", "Alice"}, {"role", " Reviewer "}}),
         error("no role named ' Reviewer '")},
    };
    for (const auto& c : errors)
        EXPECT_EQ(w.reply(c.request), c.reply) << c.request.dump();
    EXPECT_TRUE(w.recorded.take().empty());
    EXPECT_EQ(session_name("t1"), "Alice"); // untouched by every error

    // " Alice " is trimmed to find the recruit, and the reply names the trimmed "Alice".
    EXPECT_EQ(w.reply(role("assign", {{"recruit", " Alice "}, {"role", "Reviewer"}})),
              ok({{"recruit", "Alice"}}));
    // Same id, name, command, size and ropes; a fresh screen in the role's folder, and a new
    // token, since the old shell's leftovers must not act for the new one.
    EXPECT_EQ(session_name("t1"), "Alice");
    EXPECT_EQ(session_command("t1"), "echo START''ED");
    EXPECT_EQ(token_of(*w.pty, "t1").size(), 36u);
    EXPECT_NE(token_of(*w.pty, "t1"), token);
    EXPECT_EQ(w.recorded.take(), (std::vector<std::string>{"sink t1"}));
    EXPECT_EQ(w.connections->list(), (std::vector<ConnectionsState::Pair>{{"t1", "t2"}}));
    ASSERT_TRUE(output_has("t1", "STARTED"));
    // The new shell must start in the role's folder and still report 33 rows by 61 columns.
    ASSERT_TRUE(pty_write(*w.pty, "t1", "echo \"[$(pwd)]\"; stty size; echo DO''NE\n"));
    ASSERT_TRUE(output_has("t1", "DONE")) << scrollback("t1");
    EXPECT_NE(scrollback("t1").find("[" + (roles() / id).string() + "]"), std::string::npos);
    EXPECT_NE(scrollback("t1").find("33 61"), std::string::npos) << scrollback("t1");
    {
        // The session's screen keeps the resized size as well, not a fresh 24 by 80.
        auto guard = w.pty->lock();
        EXPECT_EQ(guard.find("t1")->screen->rows(), 33);
        EXPECT_EQ(guard.find("t1")->screen->cols(), 61);
    }

    // "none" wins over a role: the shell starts in the fallback folder, HOME here.
    EXPECT_EQ(w.reply(role("assign", {{"recruit", "Alice"}, {"none", true}, {"role", "Nope"}})),
              ok({{"recruit", "Alice"}}));
    ASSERT_TRUE(output_has("t1", "STARTED"));
    ASSERT_TRUE(pty_write(*w.pty, "t1", "echo \"[$(pwd)]\"; echo DO''NE\n"));
    ASSERT_TRUE(output_has("t1", "DONE")) << scrollback("t1");
    EXPECT_NE(scrollback("t1").find("[" + w.dir.path().string() + "]"), std::string::npos);
}

// The folder "kept" holds a role whose id is Ghost's id plus "x", which names no folder. Assigning
// Ghost2 therefore starts the shell in HOME, the fallback.
TEST_F(RoleHandlers, AssignToARoleWhoseFolderIsGoneUsesTheFallback) {
    const std::string id = create("Ghost", "");
    fs::create_directories(roles() / "kept");
    write_file(roles() / "kept" / "role.json",
               R"({"id":")" + id + R"(x","name":"Ghost2","prompt":""})");
    ASSERT_TRUE(w.spawn("t1", "Alice"));
    EXPECT_EQ(w.reply(role("assign", {{"recruit", "Alice"}, {"role", "Ghost2"}})),
              ok({{"recruit", "Alice"}}));
    ASSERT_TRUE(pty_write(*w.pty, "t1", "echo \"[$(pwd)]\"; echo DO''NE\n"));
    ASSERT_TRUE(output_has("t1", "DONE")) << scrollback("t1");
    EXPECT_NE(scrollback("t1").find("[" + w.dir.path().string() + "]"), std::string::npos);
    // t1 was started by w.spawn without a start command, and the restart keeps it without one.
    EXPECT_FALSE(session_command("t1").has_value());
}

// "Shell" names both t2 and t3; the one roped to the caller t1 is the one restarted, as its sink
// request shows.
TEST_F(RoleHandlers, AssignBySharedNameRestartsTheCallersRopedPeer) {
    const auto named = w.spawn_same_named();
    ASSERT_TRUE(named);
    const std::string first = named->first, roped = named->roped;
    EXPECT_EQ(w.reply(role("assign", {{"recruit", "Shell"}, {"none", true}})),
              ok({{"recruit", "Shell"}}));
    // The restart asks for a new output sink under the restarted terminal's id.
    EXPECT_EQ(w.recorded.take(), (std::vector<std::string>{"sink " + roped}));
}

TEST_F(RoleHandlers, AssignWhoseRespawnFailsLeavesNoSession) {
    ASSERT_TRUE(w.spawn("t1", "Alice"));
    // With COMSPEC pointing at a shell that does not exist, the restart cannot start a process.
    ScopedEnv broken("COMSPEC", (w.dir.path() / "no-such-shell").string());
    const auto reply = json::parse(w.reply(role("assign", {{"recruit", "Alice"}, {"none", true}})));
    ASSERT_FALSE(reply["ok"].get<bool>());
    EXPECT_EQ(reply["error"].get<std::string>().rfind("re-spawn failed: ", 0), 0u) << reply;
    // The old session was already taken down before the failed start, so no session remains under
    // t1.
    EXPECT_EQ(session_name("t1"), "<gone>");
}

// Two presets: "Plain" with a command of only spaces and "Echo" with a padded command.
TEST_F(RoleHandlers, RecruitChoosesCommandAndFolderThenAnnouncesAndRopes) {
    write_file(w.dir.path() / ".quorvane" / "preferences.json",
               R"({"agentPresets":[{"name":"Plain","command":"  "},)"
               R"({"name":"Echo","command":" echo PRE''SET "}]})");
    const std::string role_id = create("Reviewer", "Review.");
    spawn_with_command("t1", "Boss", "echo BOSS''CMD");

    struct Case {
        json request;
        std::optional<std::string> command; // of the new session
    } cases[] = {
        {req("recruit", {{"name", " Vega "}}), "echo BOSS''CMD"},
        {req("recruit", {{"name", "Vega"}, {"cmd", " ls "}, {"preset", "Unknown"}}), " ls "},
        {req("recruit", {{"name", "Vega"}, {"preset", "Plain"}}), std::nullopt},
        {req("recruit", {{"name", "Vega"}, {"preset", "Echo"}, {"cmd", ""}}), " echo PRE''SET "},
    };
    for (const auto& c : cases) {
        const auto reply = json::parse(w.reply(c.request));
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply;
        const std::string id = reply["result"]["terminalId"];
        EXPECT_EQ(reply["result"], (json{{"name", "Vega"}, {"terminalId", id}}));
        EXPECT_EQ(session_name(id), "Vega");
        EXPECT_EQ(session_command(id), c.command) << c.request.dump();
        EXPECT_EQ(w.recorded.take(),
                  (std::vector<std::string>{"sink " + id, "added " + id + " Vega", "changed"}));
        // Each recruit is roped from its caller t1 and added as the newest connection.
        EXPECT_EQ(w.connections->list().back(), (ConnectionsState::Pair{"t1", id}));
    }

    const auto in_role = json::parse(
        w.reply(req("recruit", {{"name", "Koda"},
                                {"role", "Reviewer"},
                                {"cmd", "echo \"[$(pwd)]\"; stty size; echo DO''NE"}})));
    const std::string id = in_role["result"]["terminalId"];
    // Its start command waits for the first size, which the page's node gives once it is built.
    ASSERT_TRUE(pty_resize(*w.pty, id, 17, 61));
    ASSERT_TRUE(output_has(id, "DONE")) << scrollback(id);
    EXPECT_NE(scrollback(id).find("[" + (roles() / role_id).string() + "]"), std::string::npos);
    EXPECT_NE(scrollback(id).find("17 61"), std::string::npos);
}

// A recruit's start command waits for its node's first size; what is typed into the recruit
// before then (an ask) comes after the command, never ahead of it.
TEST_F(RoleHandlers, ARecruitsStartCommandIsTypedBeforeAnythingElse) {
    // Typing into a recruit before its first size must queue behind its start command.
    spawn_with_command("t1", "Boss", std::nullopt);
    const auto reply =
        json::parse(w.reply(req("recruit", {{"name", "Vega"}, {"cmd", "echo FIR''ST"}})));
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply;
    const std::string id = reply["result"]["terminalId"];
    // No resize has happened yet, so the start command is still waiting when this input arrives.
    ASSERT_TRUE(write_terminal_input(*w.pty, id, "echo SEC''OND\r").ok());
    ASSERT_TRUE(output_has(id, "SECOND") && output_has(id, "FIRST")) << scrollback(id);
    const std::string out = scrollback(id);
    EXPECT_LT(out.find("FIRST"), out.find("SECOND")) << out;
}

// Refusals in the order they are checked: name, member types, preset, then role. Each one must
// leave no session, connection or announcement behind.
TEST_F(RoleHandlers, RecruitErrorsInOrderChangeNothing) {
    struct Case {
        json request;
        std::string reply;
    } cases[] = {
        {req("recruit"), error("recruit requires a name")},
        {req("recruit", {{"name", 5}, {"preset", "Nope"}}), error("bad request")},
        {req("recruit", {{"name", "V"}, {"preset", "Nope"}, {"role", "Nope"}}),
         error("no preset named 'Nope'")},
        {req("recruit", {{"name", "V"}, {"role", "Nope"}}), error("no role named 'Nope'")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(w.reply(c.request), c.reply) << c.request.dump();
    {
        ScopedEnv no_home("HOME", "");
        EXPECT_EQ(w.reply(req("recruit", {{"name", "V"}, {"role", "Any"}})),
                  error("no home directory"));
    }
    {
        // A failed shell start still asked for a sink first, which is the one event allowed below.
        ScopedEnv broken("COMSPEC", (w.dir.path() / "no-such-shell").string());
        const auto reply = json::parse(w.reply(req("recruit", {{"name", "V"}})));
        EXPECT_EQ(reply["error"].get<std::string>().rfind("spawn failed: ", 0), 0u) << reply;
    }
    // Only the failed start asked for a sink; nothing was announced.
    const auto events = w.recorded.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("sink ", 0), 0u);
    EXPECT_TRUE(w.connections->list().empty());
    auto guard = w.pty->lock();
    // Not even the caller t1 exists in this test, so the table must be empty.
    EXPECT_TRUE(guard->empty());
}

} // namespace
} // namespace qv::test
