/*
 * Drives invoke_handler from start to end. It uses a registry of managed states (events, notes,
 * connections, terminals, pending saves) and a temporary HOME. The tests check which command names
 * are answered, and the order in which state handles and then arguments are checked. They also
 * check what each family of commands returns or sends: terminals, roles, notes, connections,
 * files, held saves and skills. call() records every answer the responder gets, and ok() and
 * rejected() require exactly one answer of the expected kind. end() writes what PendingSaves
 * holds, as the end of a run would. answer_invoke is tested on its own, with bodies and responders
 * that throw.
 */
#include <commands/events.hpp>
#include <commands/invoke_handler.hpp>
#include <ipc/ipc_server.hpp>
#include <terminal/pty_state.hpp>
#include <workspace/connections.hpp>
#include <workspace/notes.hpp>
#include <workspace/pending_saves.hpp>

#include <support/dismiss_all.hpp>
#include <support/recording_emitter.hpp>
#include <support/scoped_env.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>

namespace qv {
namespace {

// What the page got for one call: how often it was answered and the last answer.
struct Answer {
    // The return of invoke_handler. False means the name is not a command, and then no answer is
    // sent.
    bool handled = false;
    // Counted so a test can tell one answer from none or from two.
    int times = 0;
    std::optional<json> ok;
    std::optional<std::string> error;
};

class InvokeHandlerTest : public ::testing::Test {
protected:
    // Members are built in declaration order, and m_home is declared before m_env. The temporary
    // folder therefore exists before HOME is pointed at it.
    InvokeHandlerTest() : m_env("HOME", m_home.path().string()) {
        m_emitter = std::make_shared<test::RecordingEmitter>();
        // The handler finds each state by its type, so each type is registered once, before any
        // call.
        m_states.manage(std::make_shared<AppEvents>(AppEvents{m_emitter}));
        m_states.manage(NotesInner::load(m_home.path() / "notes"));
        m_states.manage(std::make_shared<ConnectionsState>());
        m_states.manage(std::make_shared<PtyState>());
        // The same PendingSaves object stays reachable through m_pending, so end() can write what
        // the hold commands left in it.
        m_states.manage(m_pending);
    }

    // states selects another registry, for example an empty one or one with a throwing emitter.
    // Without it, the fixture's registry is used.
    Answer call(const std::string& cmd, json args, const StateRegistry* states = nullptr) {
        Answer a;
        // The responder captures a by reference. The counts read after invoke_handler returns
        // therefore include only answers given before that. Each answer stores into ok or into
        // error.
        InvokeRequest req{cmd, std::move(args), [&a](Result<json> r) {
                              ++a.times;
                              if (r)
                                  a.ok = *r;
                              else
                                  a.error = r.error();
                          }};
        a.handled = invoke_handler(std::move(req), states ? *states : m_states);
        return a;
    }

    // Resolved with a value, answered once.
    json ok(const std::string& cmd, json args) {
        auto a = call(cmd, std::move(args));
        EXPECT_TRUE(a.handled);
        EXPECT_EQ(a.times, 1);
        EXPECT_FALSE(a.error) << cmd << ": " << a.error.value_or("");
        // The placeholder makes a missing answer fail the caller's comparison instead of
        // dereferencing an empty optional.
        return a.ok.value_or(json("<no answer>"));
    }

    // Rejected, answered once.
    std::string rejected(const std::string& cmd, json args, const StateRegistry* states = nullptr) {
        auto a = call(cmd, std::move(args), states);
        EXPECT_TRUE(a.handled);
        EXPECT_EQ(a.times, 1);
        EXPECT_FALSE(a.ok) << cmd << ": " << a.ok.value_or(nullptr).dump();
        // As in ok(), a placeholder stands in for a missing error text, so comparisons fail
        // instead of crashing.
        return a.error.value_or("<no answer>");
    }

    test::TempDir m_home;
    std::shared_ptr<PendingSaves> m_pending = std::make_shared<PendingSaves>();

    // The end of the run: what is held is written, and nothing fails.
    void end() {
        // write returns the text of each held save that failed, so an empty list means all were
        // written. The notes store is passed because held notes are written into it.
        EXPECT_EQ(m_pending->write(*m_states.get<NotesInner>()), std::vector<std::string>{});
    }
    test::ScopedEnv m_env;
    std::shared_ptr<test::RecordingEmitter> m_emitter;
    StateRegistry m_states;
};

// Every name the handler may register. The test checks only that each registered name is in this
// set, so the set may also hold names not registered.
const std::set<std::string> kAllNames = {
    "pty_spawn",          "pty_write",        "pty_resize",       "pty_kill",
    "pty_get_scrollback", "note_get",         "note_set",         "note_create",
    "note_delete",        "note_list",        "connect_nodes",    "disconnect_nodes",
    "connections_list",   "get_preferences",  "set_preferences",  "data_dir_path",
    "save_workspace",     "hold_workspace",   "load_workspace",   "list_dir",
    "roles_list",         "roles_create",     "recruit_terminal", "quory_status",
    "quory_send",         "quory_summarize",  "skills_status",    "skills_install",
    "skills_uninstall",   "pty_ack",          "pty_replay",       "pty_sessions",
    "hold_note",          "hold_preferences",
};

TEST_F(InvokeHandlerTest, EveryRegisteredNameIsAKnownCommand) {
    // A set drops duplicates silently, so the count catches a duplicated or missing entry in the
    // list itself.
    ASSERT_EQ(kAllNames.size(), 34u);
    auto names = invoke_command_names();
    // invoke_command_names is expected in sorted order.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const auto& n : names)
        EXPECT_TRUE(kAllNames.count(n)) << n;
    // These names must be registered. The other members of kAllNames are only allowed, not
    // required.
    for (const char* landed :
         {"note_get",        "note_set",           "note_create",      "note_delete",
          "note_list",       "connect_nodes",      "disconnect_nodes", "connections_list",
          "get_preferences", "set_preferences",    "data_dir_path",    "save_workspace",
          "load_workspace",  "list_dir",           "pty_write",        "pty_resize",
          "pty_kill",        "pty_get_scrollback", "pty_ack",          "pty_replay",
          "pty_sessions",    "hold_workspace",     "hold_note",        "hold_preferences"})
        EXPECT_TRUE(std::count(names.begin(), names.end(), landed)) << landed;
}

TEST_F(InvokeHandlerTest, UnknownNamesAreLeftUnanswered) {
    // Lookup is exact: other letter case, surrounding spaces, prefixes, suffixes and the empty
    // name all miss.
    for (const char* name : {"PTY_KILL", "note_get ", " note_get", "Note_get", "", "note",
                             "plugin:event|listen", "quory_status_x"}) {
        auto a = call(name, json::object());
        // An unknown name is not handled, and the responder is never called for it.
        EXPECT_FALSE(a.handled) << name;
        EXPECT_EQ(a.times, 0) << name;
    }
}

TEST_F(InvokeHandlerTest, ArgumentsAndHandlesAreTakenInOrder) {
    // Arguments are checked in the command's parameter order. With nothing given, note_set names
    // name first, and names content only once name is present.
    EXPECT_EQ(rejected("note_set", json::object()),
              "invalid args `name` for command `note_set`: command note_set missing required "
              "key name");
    EXPECT_EQ(rejected("note_set", {{"name", "n"}}),
              "invalid args `content` for command `note_set`: command note_set missing "
              "required key content");
    // A wrongly typed b is reported once a has been taken.
    EXPECT_EQ(rejected("connect_nodes", {{"a", "x"}, {"b", 3}}),
              "invalid args `b` for command `connect_nodes`: invalid type: integer `3`, "
              "expected a string");
    // None of the rejected calls above sent an event.
    EXPECT_TRUE(m_emitter->events().empty());

    // Handles come before the arguments, so an empty registry names the handle.
    StateRegistry empty;
    // With no states registered, the missing handle is reported even though the arguments are
    // missing too. Each command names its own parameter field: app, store or state.
    EXPECT_EQ(rejected("connect_nodes", json::object(), &empty),
              "state not managed for field `app` on command `connect_nodes`. You must call "
              "`.manage()` before using this command");
    EXPECT_EQ(rejected("note_get", json::object(), &empty),
              "state not managed for field `store` on command `note_get`. You must call "
              "`.manage()` before using this command");
    EXPECT_EQ(rejected("connections_list", json::object(), &empty),
              "state not managed for field `state` on command `connections_list`. You must call "
              "`.manage()` before using this command");
}

TEST_F(InvokeHandlerTest, TerminalArgumentsAreTakenInTheirOrder) {
    // The terminal commands follow the same rule: the first missing or wrong argument, in
    // parameter order, is the one named.
    EXPECT_EQ(rejected("pty_kill", json::object()),
              "invalid args `terminalId` for command `pty_kill`: command pty_kill missing "
              "required key terminalId");
    EXPECT_EQ(rejected("pty_write", json::object()),
              "invalid args `terminalId` for command `pty_write`: command pty_write missing "
              "required key terminalId");
    EXPECT_EQ(rejected("pty_write", {{"terminalId", "t"}, {"data", 1}}),
              "invalid args `data` for command `pty_write`: invalid type: integer `1`, expected "
              "a string");
    // Sizes reach the body (no such terminal: nothing happens) or are rejected.
    EXPECT_TRUE(ok("pty_resize", {{"terminalId", "t"}, {"rows", 0}, {"cols", 0}}).is_null());
    EXPECT_EQ(rejected("pty_resize", {{"terminalId", "t"}, {"rows", 24.5}, {"cols", 80}}),
              "invalid args `rows` for command `pty_resize`: invalid value: floating point "
              "`24.5`, expected u16");
    EXPECT_EQ(rejected("pty_resize", {{"terminalId", "t"}, {"rows", 24}, {"cols", "80"}}),
              "invalid args `cols` for command `pty_resize`: invalid type: string \"80\", "
              "expected u16");
    // Killing or reading an unknown terminal succeeds, giving null and an empty scrollback.
    EXPECT_TRUE(ok("pty_kill", {{"terminalId", "none"}}).is_null());
    EXPECT_EQ(ok("pty_get_scrollback", {{"terminalId", "none"}}), "");
    StateRegistry empty;
    // For pty_kill too, the state handle is checked before terminalId.
    EXPECT_EQ(rejected("pty_kill", json::object(), &empty),
              "state not managed for field `state` on command `pty_kill`. You must call "
              "`.manage()` before using this command");
}

TEST_F(InvokeHandlerTest, StartingTerminalsNeedsTheBridgeHandleFirst) {
    // With no IpcServer managed, both commands are rejected before any argument is looked at.
    for (const char* cmd : {"pty_spawn", "recruit_terminal"})
        EXPECT_EQ(rejected(cmd, json::object()),
                  std::string("state not managed for field `ipc` on command `") + cmd +
                      "`. You must call `.manage()` before using this command");
    // Once an IpcServer is registered, the argument checks below can run.
    m_states.manage(std::make_shared<IpcServer>("unused.sock", m_home.path(), std::nullopt));
    // cols is the first key missing after terminalId, name and rows.
    EXPECT_EQ(rejected("pty_spawn", {{"terminalId", "t"}, {"name", "n"}, {"rows", 24}}),
              "invalid args `cols` for command `pty_spawn`: command pty_spawn missing required "
              "key cols");
    // rows is checked before the optional command. 65536 is one past the largest u16.
    EXPECT_EQ(rejected("pty_spawn", {{"terminalId", "t"},
                                     {"name", "n"},
                                     {"rows", 65536},
                                     {"cols", 80},
                                     {"command", "echo"}}),
              "invalid args `rows` for command `pty_spawn`: invalid value: integer `65536`, "
              "expected u16");
    EXPECT_EQ(
        rejected("pty_spawn",
                 {{"terminalId", "t"}, {"name", "n"}, {"rows", 24}, {"cols", 80}, {"command", 5}}),
        "invalid args `command` for command `pty_spawn`: invalid type: integer `5`, "
        "expected a string");
    // roleId can be left out, as the recruit below without it shows, but when present it must be a
    // string.
    EXPECT_EQ(rejected("recruit_terminal", {{"name", "n"}, {"roleId", false}}),
              "invalid args `roleId` for command `recruit_terminal`: invalid type: boolean "
              "`false`, expected a string");
    // A canvas terminal kept in a role starts in the role's folder; an unknown role starts nothing.
    EXPECT_EQ(
        rejected(
            "pty_spawn",
            {{"terminalId", "t"}, {"name", "n"}, {"rows", 24}, {"cols", 80}, {"roleId", "nope"}}),
        "no role with id 'nope'");
    // None of the rejected starts left a terminal behind.
    auto pty = m_states.get<PtyState>();
    EXPECT_TRUE(pty->lock()->empty());
}

TEST_F(InvokeHandlerTest, APageLoadedAgainFindsItsTerminalsAndTheRecruitsApart) {
    test::ScopedEnv shell("COMSPEC", "/bin/sh");
    m_states.manage(std::make_shared<IpcServer>("unused.sock", m_home.path(), std::nullopt));
    auto pty = m_states.get<PtyState>();
    EXPECT_EQ(ok("pty_sessions", json::object()), json::array());
    // The page's own terminal is started with the command `true`, and it appears in the listing
    // below.
    EXPECT_TRUE(ok("pty_spawn", {{"terminalId", "page-1"},
                                 {"name", "Terminal 1"},
                                 {"rows", 24},
                                 {"cols", 80},
                                 {"command", "true"}})
                    .is_null());
    // recruit_terminal answers with the new terminal's id as a string, chosen by the handler
    // rather than the page.
    auto recruit = ok("recruit_terminal", {{"name", "Helper"}});
    ASSERT_TRUE(recruit.is_string());
    auto listed = ok("pty_sessions", json::object());
    // One entry for the page's terminal and one for the recruit, in that order.
    ASSERT_EQ(listed.size(), 2u);
    for (auto& entry : listed) {
        EXPECT_TRUE(entry["serial"].is_number_unsigned()) << entry;
        entry.erase("serial"); // its own number per start, checked with the sessions
    }
    // The page-started terminal is not attached and keeps its command. The recruit is attached and
    // has no command entry.
    EXPECT_EQ(listed[0], (json{{"attached", false},
                               {"command", "true"},
                               {"name", "Terminal 1"},
                               {"terminalId", "page-1"}}));
    EXPECT_EQ(listed[1], (json{{"attached", true}, {"name", "Helper"}, {"terminalId", recruit}}));

    // Events from the starts are dropped, so only events from here on are counted.
    m_emitter->clear();
    // pty_replay answers whether the terminal was found: true for a running id, false for an
    // unknown one.
    EXPECT_EQ(ok("pty_replay", {{"terminalId", "page-1"}}), true);
    EXPECT_EQ(ok("pty_replay", {{"terminalId", "gone"}}), false);
    // The shell's own output goes to the same emitter; one replay, for the running terminal.
    auto ev = m_emitter->events();
    auto replays =
        std::count_if(ev.begin(), ev.end(), [](const auto& e) { return e.name == "pty:replay"; });
    // The unknown id sends no replay, so exactly one replay is expected.
    EXPECT_EQ(replays, 1);
    auto replay =
        std::find_if(ev.begin(), ev.end(), [](const auto& e) { return e.name == "pty:replay"; });
    ASSERT_NE(replay, ev.end());
    // The replay names its terminal and carries its data as text.
    EXPECT_EQ(replay->payload.value("terminalId", ""), "page-1");
    EXPECT_TRUE(replay->payload["data"].is_string());
    EXPECT_EQ(rejected("pty_replay", json::object()),
              "invalid args `terminalId` for command `pty_replay`: command pty_replay missing "
              "required key terminalId");
    // The terminals started here are dismissed before the fixture is torn down.
    test::dismiss_all(*pty);
}

TEST_F(InvokeHandlerTest, RolesThroughTheHandler) {
    // Under the fresh HOME, no roles exist yet.
    EXPECT_EQ(ok("roles_list", json::object()), json::array());
    EXPECT_EQ(rejected("roles_create", {{"prompt", "p"}}),
              "invalid args `name` for command `roles_create`: command roles_create missing "
              "required key name");
    // roles_create answers with the stored role, and roles_list returns it unchanged.
    auto role = ok("roles_create", {{"name", "Reviewer"}, {"prompt", "Review the code."}});
    EXPECT_EQ(role.value("name", ""), "Reviewer");
    auto list = ok("roles_list", json::object());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], role);
}

TEST_F(InvokeHandlerTest, NotesThroughTheHandler) {
    // An unknown note reads as empty text, not as an error.
    EXPECT_EQ(ok("note_get", {{"name", "nothing"}}), "");
    // The extra key is ignored.
    EXPECT_TRUE(ok("note_set", {{"name", "Plan"}, {"content", "step 1"}, {"extra", 1}}).is_null());
    EXPECT_EQ(ok("note_get", {{"name", "Plan"}}), "step 1");
    auto created = ok("note_create", json::object());
    ASSERT_TRUE(created.is_string());
    // A null name and null content count as absent. Each create picks a distinct name.
    auto created2 = ok("note_create", {{"name", nullptr}, {"content", nullptr}});
    ASSERT_TRUE(created2.is_string());
    EXPECT_NE(created, created2);
    auto list = ok("note_list", json::object());
    // Plan and the two created notes.
    EXPECT_EQ(list.size(), 3u);
    EXPECT_TRUE(ok("note_delete", {{"name", "Plan"}}).is_null());
    EXPECT_EQ(ok("note_get", {{"name", "Plan"}}), "");
    EXPECT_EQ(ok("note_list", json::object()).size(), 2u);
}

TEST_F(InvokeHandlerTest, RopesSendConnectionsChangedOnlyWhenTheListChanges) {
    EXPECT_TRUE(ok("connect_nodes", {{"a", "x"}, {"b", "y"}}).is_null());
    // The same pair in reverse order adds nothing, so only one rope is listed, as first given.
    // Only the first connect and the disconnect change the list, which makes two events in all.
    EXPECT_TRUE(ok("connect_nodes", {{"a", "y"}, {"b", "x"}}).is_null());
    EXPECT_EQ(ok("connections_list", json::object()), json::parse(R"([{"a":"x","b":"y"}])"));
    // Disconnecting matches the pair in either order.
    EXPECT_TRUE(ok("disconnect_nodes", {{"a", "y"}, {"b", "x"}}).is_null());
    auto ev = m_emitter->events();
    ASSERT_EQ(ev.size(), 2u);
    for (const auto& e : ev) {
        EXPECT_EQ(e.name, "connections:changed");
        EXPECT_TRUE(e.payload.is_null());
    }
}

TEST_F(InvokeHandlerTest, AFailingEmitterDoesNotFailTheCommand) {
    // A local emitter whose every emit throws.
    struct Throwing final : EventEmitter {
        void emit(const std::string&, const json&) override { throw std::runtime_error("gone"); }
    };
    StateRegistry states;
    states.manage(std::make_shared<AppEvents>(AppEvents{std::make_shared<Throwing>()}));
    auto ropes = std::make_shared<ConnectionsState>();
    states.manage(ropes);
    // The command still answers once with null, and the rope is stored, so the emitter's throw
    // stays inside the event send.
    auto a = call("connect_nodes", {{"a", "x"}, {"b", "y"}}, &states);
    EXPECT_EQ(a.times, 1);
    EXPECT_TRUE(a.ok && a.ok->is_null());
    EXPECT_EQ(ropes->list().size(), 1u);
}

TEST_F(InvokeHandlerTest, FilesThroughTheHandler) {
    // save_workspace requires state.
    EXPECT_EQ(rejected("save_workspace", json::object()),
              "invalid args `state` for command `save_workspace`: command save_workspace "
              "missing required key state");
    json doc = {{"nodes", json::array()},
                {"camera", {{"x", 0}, {"y", 0}, {"zoom", 1}}},
                {"connections", json::array()}};
    // The saved document loads back unchanged.
    EXPECT_TRUE(ok("save_workspace", {{"state", doc}}).is_null());
    EXPECT_EQ(ok("load_workspace", json::object()), doc);

    EXPECT_TRUE(ok("get_preferences", json::object()).is_object());
    // The key is value, not values, so the misspelled key counts as missing.
    EXPECT_EQ(rejected("set_preferences", {{"values", 1}}),
              "invalid args `value` for command `set_preferences`: command set_preferences "
              "missing required key value");
    // The data folder is .quorvane under HOME, answered as a string.
    EXPECT_EQ(ok("data_dir_path", json::object()), (m_home.path() / ".quorvane").string());

    // An empty HOME counts as no home folder at all, so the command fails.
    test::ScopedEnv no_home("HOME", "");
    EXPECT_EQ(rejected("data_dir_path", json::object()), "no home directory");
}

// The page hands each changed canvas over; the end of the run writes it unless the page saved.
TEST_F(InvokeHandlerTest, AHeldCanvasIsWrittenAtTheEndUnlessThePageSavedAfterIt) {
    // Each n gives a distinct document, so every check can tell which one is stored.
    auto doc = [](int n) {
        return json{{"nodes", json::array({json{{"id", std::to_string(n)}}})},
                    {"camera", {{"x", 0}, {"y", 0}, {"zoom", n}}}};
    };
    auto stored = [&] { return ok("load_workspace", json::object()); };
    EXPECT_TRUE(ok("save_workspace", {{"state", doc(1)}}).is_null());

    // hold_workspace only records the document with PendingSaves; nothing is stored until end().
    EXPECT_TRUE(ok("hold_workspace", {{"state", doc(2)}}).is_null());
    EXPECT_EQ(stored(), doc(1)); // held, not written
    end();
    EXPECT_EQ(stored(), doc(2));
    // Written once: the next end finds nothing.
    EXPECT_TRUE(ok("save_workspace", {{"state", doc(3)}}).is_null());
    end();
    EXPECT_EQ(stored(), doc(3));

    // Saved after it: the end leaves the saved one; held again after that: the newer goes.
    EXPECT_TRUE(ok("hold_workspace", {{"state", doc(4)}}).is_null());
    // A save made after a hold takes its place, so end() does not write the older held document
    // over it.
    EXPECT_TRUE(ok("save_workspace", {{"state", doc(5)}}).is_null());
    end();
    EXPECT_EQ(stored(), doc(5));
    EXPECT_TRUE(ok("hold_workspace", {{"state", doc(6)}}).is_null());
    end();
    EXPECT_EQ(stored(), doc(6));

    // hold_workspace requires state, as save_workspace does.
    EXPECT_EQ(rejected("hold_workspace", json::object()),
              "invalid args `state` for command `hold_workspace`: command hold_workspace "
              "missing required key state");
}

// A note's text the page handed over is written at the end only where the page's own save or
// another writer has not gone past it; another writer's text is never written over.
TEST_F(InvokeHandlerTest, AHeldNoteIsWrittenAtTheEndWithoutLosingAnyonesText) {
    // The same notes store the handler uses, so writing to it directly acts as another writer.
    auto& store = *m_states.get<NotesInner>();
    struct Case {
        const char* what;
        std::function<void()> after_hold;
        std::map<std::string, std::string> notes; // every note after the end
    };
    const std::vector<Case> cases = {
        {"nothing after it: the held text is written", [] {}, {{"Plan", "typed"}}},
        {"the page saved after it",
         [&] {
             // The page's own save, with expected matching the stored text, goes past the held
             // text.
             ok("note_set", {{"name", "Plan"}, {"content", "typed more"}, {"expected", "old"}});
         },
         {{"Plan", "typed more"}}},
        {"another writer changed the note: both are kept",
         [&] { ASSERT_TRUE(store.write("Plan", "agent's").ok()); },
         {{"Plan", "agent's"}, {"Plan (my copy)", "typed"}}},
        {"the page's save met another's change: both kept then, the held text not again",
         [&] {
             // Another writer changes the note after the hold, so the stored text no longer
             // matches expected.
             ASSERT_TRUE(store.write("Plan", "agent's").ok());
             // The page's save still expects old and is rejected. The expected outcome keeps the
             // other writer's text under the name and the page's text as a copy.
             rejected("note_set", {{"name", "Plan"}, {"content", "typed"}, {"expected", "old"}});
         },
         {{"Plan", "agent's"}, {"Plan (my copy)", "typed"}}},
        {"the note was deleted",
         [&] {
             // A delete after the hold means end() does not bring the note back.
             ok("note_delete", {{"name", "Plan"}});
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty store in which Plan holds old.
        for (const auto& name : store.list())
            ASSERT_TRUE(store.delete_note(name).ok());
        ASSERT_TRUE(store.write("Plan", "old").ok());
        // hold_note takes the typed text together with the text it was based on, in expected.
        ok("hold_note", {{"name", "Plan"}, {"content", "typed"}, {"expected", "old"}});
        EXPECT_EQ(*store.read("Plan"), "old"); // held, not written
        // after_hold may call ok() or rejected(), which add their own expectations.
        c.after_hold();
        end();
        std::map<std::string, std::string> after;
        for (const auto& name : store.list())
            after[name] = *store.read(name);
        EXPECT_EQ(after, c.notes);
        // Written once: a later end leaves what came after it.
        ASSERT_TRUE(store.write("Plan", "later").ok());
        end();
        EXPECT_EQ(store.read("Plan"), "later");
    }
    // For hold_note, expected is required, not optional.
    EXPECT_EQ(rejected("hold_note", {{"name", "Plan"}, {"content", "x"}}),
              "invalid args `expected` for command `hold_note`: command hold_note missing "
              "required key expected");
}

TEST_F(InvokeHandlerTest, HeldPreferencesAreWrittenAtTheEndUnlessThePageSavedAfterThem) {
    auto stored = [&] {
        // 0 when the key is missing from the stored preferences.
        return ok("get_preferences", json::object()).value("terminalFontSize", 0);
    };
    // hold_preferences takes the whole value under the key value, as set_preferences does.
    ok("hold_preferences", {{"value", {{"terminalFontSize", 15}}}});
    // Only held: the stored size differs until end().
    EXPECT_NE(stored(), 15);
    end();
    EXPECT_EQ(stored(), 15);
    ok("hold_preferences", {{"value", {{"terminalFontSize", 16}}}});
    // A set after the hold wins at end(), and the held 16 is never written.
    ok("set_preferences", {{"value", {{"terminalFontSize", 17}}}});
    end();
    EXPECT_EQ(stored(), 17);
}

TEST_F(InvokeHandlerTest, ListDirThroughTheHandler) {
    // A folder that exists is listed as an array.
    auto listed = ok("list_dir", {{"path", m_home.path().string()}});
    ASSERT_TRUE(listed.is_array());
    // A failure reports the operation, the path and the system's message.
    EXPECT_EQ(rejected("list_dir", {{"path", "/nonexistent-folder"}}),
              "read_dir /nonexistent-folder: No such file or directory");
    EXPECT_EQ(rejected("list_dir", {{"path", nullptr}}),
              "invalid args `path` for command `list_dir`: invalid type: null, expected a "
              "string");
}

TEST_F(InvokeHandlerTest, SkillsThroughTheHandler) {
    // Extra keys are ignored. Under the fresh HOME, the skills start out missing.
    auto status = ok("skills_status", {{"ignored", true}});
    ASSERT_TRUE(status.is_object());
    EXPECT_EQ(status.value("state", ""), "missing");
    // Install and uninstall below run with a .claude folder present under HOME.
    std::filesystem::create_directory(m_home.path() / ".claude");
    EXPECT_TRUE(ok("skills_install", json::object()).is_null());
    EXPECT_EQ(ok("skills_status", json::object()).value("state", ""), "current");
    EXPECT_TRUE(ok("skills_uninstall", json::object()).is_null());
    EXPECT_EQ(ok("skills_status", json::object()).value("state", ""), "missing");
}

// answer_invoke turns an exception thrown by the body into one error answer naming the command. A
// std::exception gives its what() text; anything else gives unknown error.
TEST(AnswerInvoke, ABodyThatThrowsIsAnsweredOnceWithAClearText) {
    struct Case {
        std::function<Result<json>()> body;
        const char* error;
    } cases[] = {
        {[]() -> Result<json> { throw std::runtime_error("disk on fire"); },
         "command note_set failed: disk on fire"},
        {[]() -> Result<json> { throw 42; }, "command note_set failed: unknown error"},
    };
    for (const auto& c : cases) {
        int times = 0;
        std::string error;
        // The command name in req is the one the error text quotes.
        InvokeRequest req{"note_set", json::object(), [&](Result<json> r) {
                              ++times;
                              if (!r) error = r.error();
                          }};
        answer_invoke(req, c.body);
        EXPECT_EQ(times, 1);
        EXPECT_EQ(error, c.error);
    }
}

// When the responder itself throws, answer_invoke absorbs it and does not call the responder again
// with an error.
TEST(AnswerInvoke, AResponderThatThrowsIsNotCalledAgain) {
    int times = 0;
    InvokeRequest req{"note_get", json::object(), [&](Result<json>) {
                          ++times;
                          throw std::runtime_error("page gone");
                      }};
    // The body succeeds here, so the single call is the success answer whose responder throws.
    EXPECT_NO_THROW(answer_invoke(req, [] { return Result<json>(json("x")); }));
    EXPECT_EQ(times, 1);
}

} // namespace
} // namespace qv
