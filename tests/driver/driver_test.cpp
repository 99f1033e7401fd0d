/*
 * Runs the headless driver through test::DriverProcess, one fresh driver per test started in a
 * scratch home, and checks what its invoke calls answer and which events it sends. Tests send a
 * command with call and read ok, error and value from the answer. They wait up to a timeout for an
 * event matching a predicate with wait_event, and look back over the recorded events with
 * events(). The helpers output_of, is_exit_of and chunks_before_end read that record for one
 * terminal id, so terminal tests first wait for its pty:exit and then inspect what came before.
 */
#include <support/driver_process.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv {
namespace {

using namespace std::chrono_literals;

// A scratch HOME, and TMPDIR inside it so the bridge's run folder goes with it; /bin/sh as
// every terminal's shell, for speed.
std::vector<test::DriverProcess::EnvChange> scratch_env(const test::TempDir& home) {
    // The tmp folder has to exist before TMPDIR points at it.
    std::filesystem::create_directory(home.path() / "tmp");
    // An agent folder, so skills would have somewhere to go if start-up installed them.
    std::filesystem::create_directory(home.path() / ".claude");
    // USERPROFILE and COMSPEC, the Windows counterparts of HOME and SHELL, are listed with no
    // value, so only the scratch HOME and /bin/sh are named.
    return {{"HOME", home.path().string()},
            {"USERPROFILE", std::nullopt},
            {"TMPDIR", (home.path() / "tmp").string()},
            {"QUORVANE_NO_INSTALL_SKILLS", "1"},
            {"SHELL", "/bin/sh"},
            {"COMSPEC", std::nullopt}};
}

class DriverTest : public ::testing::Test {
protected:
    // m_home is declared before m_driver, so it is built first and scratch_env can read its path;
    // swapping the two fields would hand scratch_env a TempDir that does not exist yet.
    DriverTest() : m_driver(scratch_env(m_home)) {}

    std::string read_file(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    test::TempDir m_home;
    test::DriverProcess m_driver;
};

// Three ways a call can fail, each answered as an error line rather than ending the driver.
TEST_F(DriverTest, AnswersUnknownAndMalformedCalls) {
    // Command names match exactly: the upper-case spelling of pty_kill is unknown.
    auto r = m_driver.call("PTY_KILL");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Command PTY_KILL not found");
    // call_line sends the raw text, so the driver sees a line that is not JSON at all.
    r = m_driver.call_line("{not json");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "malformed call: expected {\"cmd\": text, \"args\": object}");
    r = m_driver.call("note_set", json::object());
    EXPECT_EQ(r.error, "invalid args `name` for command `note_set`: command note_set missing "
                       "required key name");
    // Exit code 0 after all three errors shows the loop went on reading calls.
    EXPECT_EQ(m_driver.finish(), 0);
}

TEST_F(DriverTest, StartsWithoutInstallingSkillsWhenToldNotTo) {
    auto r = m_driver.call("skills_status");
    ASSERT_TRUE(r.ok) << r.error;
    // "missing" because QUORVANE_NO_INSTALL_SKILLS=1 in scratch_env skipped installation.
    EXPECT_EQ(r.value.value("state", ""), "missing");
    EXPECT_FALSE(std::filesystem::exists(m_home.path() / ".claude" / "skills"));
}

TEST_F(DriverTest, SavesAndLoadsTheWorkspace) {
    auto r = m_driver.call("load_workspace");
    ASSERT_TRUE(r.ok) << r.error;
    const json fresh = r.value;
    // The title holds U+2028 and embedded quotes, and y is negative and fractional, so escaping
    // and number form must survive the wire and the file unchanged.
    json doc = {
        {"nodes",
         {{{"id", "n1"}, {"type", "note"}, {"x", 10}, {"y", -5.5}, {"title", "\u2028\"q\""}}}},
        {"camera", {{"x", 1}, {"y", 2}, {"zoom", 1.5}}},
        {"connections", json::array()}};
    r = m_driver.call("save_workspace", {{"state", doc}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    r = m_driver.call("load_workspace");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, doc);
    // The saved document differs from the fresh one, so the equality above cannot come from
    // defaults.
    EXPECT_NE(r.value, fresh);
    const auto file = m_home.path() / ".quorvane" / "workspaces" / "default" / "workspace.json";
    // The file under HOME holds the same document, not only the driver's memory.
    EXPECT_EQ(parse_json(read_file(file)), doc);
}

TEST_F(DriverTest, SetsAndGetsPreferences) {
    auto r = m_driver.call("get_preferences");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(r.value.is_object());
    json prefs = r.value;
    // Only this key is changed; the rest of the object is sent back as it came.
    prefs["autoSaveIntervalSeconds"] = 45;
    r = m_driver.call("set_preferences", {{"value", prefs}});
    ASSERT_TRUE(r.ok) << r.error;
    r = m_driver.call("get_preferences");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["autoSaveIntervalSeconds"], 45);
    r = m_driver.call("data_dir_path");
    ASSERT_TRUE(r.ok) << r.error;
    // data_dir_path answers a plain string, and set_preferences has written preferences.json
    // there.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(r.value.get<std::string>()) /
                                        "preferences.json"));
}

TEST_F(DriverTest, RopeCommandsSendTheirEventBetweenTheAnswers) {
    // The ids x and y name no nodes; the rope is stored anyway.
    auto r = m_driver.call("connect_nodes", {{"a", "x"}, {"b", "y"}});
    ASSERT_TRUE(r.ok) << r.error;
    auto ev =
        m_driver.wait_event([](const auto& e) { return e.name == "connections:changed"; }, 2s);
    ASSERT_TRUE(ev);
    EXPECT_TRUE(ev->payload.is_null());
    r = m_driver.call("connections_list");
    EXPECT_EQ(r.value, json::parse(R"([{"a":"x","b":"y"}])"));
}

// The text a terminal has sent so far, from all its "pty:output" events.
std::string output_of(const test::DriverProcess& driver, const std::string& id) {
    // Joined in arrival order, so text split across chunks reads whole.
    std::string text;
    for (const auto& e : driver.events())
        if (e.name == "pty:output" && e.payload.value("terminalId", "") == id)
            text += e.payload.value("data", "");
    return text;
}

bool is_exit_of(const test::DriverProcess::Event& e, const std::string& id) {
    return e.name == "pty:exit" && e.payload.value("terminalId", "") == id;
}

// The number of "pty:output" events of `id`; the end must be its last event.
std::size_t chunks_before_end(const test::DriverProcess& driver, const std::string& id) {
    std::size_t chunks = 0;
    bool ended = false;
    for (const auto& e : driver.events()) {
        // Events whose payload is not an object, such as the null payload of connections:changed,
        // are skipped before terminalId is read from them.
        if (!e.payload.is_object() || e.payload.value("terminalId", "") != id) continue;
        if (e.name == "pty:output") {
            // Any output after the exit event fails the test.
            EXPECT_FALSE(ended) << "output of " << id << " after its end";
            ++chunks;
        }
        if (e.name == "pty:exit") ended = true;
    }
    // A terminal with no exit event also fails, whatever its chunk count.
    EXPECT_TRUE(ended) << id;
    return chunks;
}

TEST_F(DriverTest, ATerminalWithAStartCommandSendsItsOutputAndItsExit) {
    // $((6*7)) makes "out-42" appear only if the shell ran the line, and $QUORVANE_TERMINAL_ID
    // shows the terminal's id is in its environment.
    auto r =
        m_driver.call("pty_spawn", {{"terminalId", "term-1"},
                                    {"name", "Worker"},
                                    {"rows", 24},
                                    {"cols", 80},
                                    {"command", "echo out-$((6*7)) $QUORVANE_TERMINAL_ID; exit"}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    auto end = m_driver.wait_event([](const auto& e) { return is_exit_of(e, "term-1"); }, 10s);
    ASSERT_TRUE(end) << output_of(m_driver, "term-1");
    // The end names the start it ended, so a page can tell it from a later start's.
    EXPECT_EQ(end->payload, (json{{"serial", 1}, {"terminalId", "term-1"}}));
    EXPECT_NE(output_of(m_driver, "term-1").find("out-42 term-1"), std::string::npos)
        << output_of(m_driver, "term-1");
    EXPECT_GT(chunks_before_end(m_driver, "term-1"), 0u);
}

// Much output from one reader thread arrives whole and in order, every line of the driver's
// stream readable while the status poller writes beside it, and the end comes last.
TEST_F(DriverTest, LotsOfOutputArrivesInOrderBeforeTheEnd) {
    auto r = m_driver.call("pty_spawn", {{"terminalId", "loud"},
                                         {"name", "Loud"},
                                         {"rows", 24},
                                         {"cols", 80},
                                         {"command", "seq 1 200000; exit"}});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(m_driver.wait_event([](const auto& e) { return is_exit_of(e, "loud"); }, 60s));
    std::string text = output_of(m_driver, "loud");
    // The terminal sends "\r\n" for each newline; searching for the first three numbers skips
    // whatever the shell printed before seq.
    std::size_t pos = text.find("1\r\n2\r\n3\r\n");
    ASSERT_NE(pos, std::string::npos) << text.substr(0, 300);
    for (int i = 1; i <= 200000; ++i) {
        const std::string want = std::to_string(i) + "\r\n";
        // Each search starts after the previous number, so numbers must come in order; other bytes
        // between them are allowed.
        pos = text.find(want, pos);
        ASSERT_NE(pos, std::string::npos) << "missing " << i;
        pos += want.size();
    }
    // Output travels in pieces of at most 64 KiB: 1.3 MB is more than ten of them.
    EXPECT_GT(chunks_before_end(m_driver, "loud"), 10u);
}

TEST_F(DriverTest, ATerminalTakesInputAndKeepsItsScrollback) {
    auto r = m_driver.call("pty_spawn", {{"terminalId", "term-2"},
                                         {"name", "Typist"},
                                         {"rows", 24},
                                         {"cols", 80},
                                         {"command", nullptr}});
    ASSERT_TRUE(r.ok) << r.error;
    // The echoed input holds "typed-$((1+1))", so "typed-2" can only come from the shell running
    // it.
    r = m_driver.call("pty_write", {{"terminalId", "term-2"}, {"data", "echo typed-$((1+1))\n"}});
    ASSERT_TRUE(r.ok) << r.error;
    auto typed = m_driver.wait_event(
        [&](const auto&) {
            return output_of(m_driver, "term-2").find("typed-2") != std::string::npos;
        },
        10s);
    ASSERT_TRUE(typed) << output_of(m_driver, "term-2");
    r = m_driver.call("pty_get_scrollback", {{"terminalId", "term-2"}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.value.get<std::string>().find("typed-2"), std::string::npos);
    r = m_driver.call("pty_resize", {{"terminalId", "term-2"}, {"rows", 30}, {"cols", 100}});
    EXPECT_TRUE(r.ok) << r.error;
    r = m_driver.call("pty_kill", {{"terminalId", "term-2"}});
    EXPECT_TRUE(r.ok) << r.error;
    // A kill still ends with a pty:exit event.
    EXPECT_TRUE(m_driver.wait_event([](const auto& e) { return is_exit_of(e, "term-2"); }, 10s));
}

TEST_F(DriverTest, RecruitTerminalTakesAMissingOrNullRole) {
    // The first call has no roleId key, the second a null one; either way recruit_terminal answers
    // the new terminal's id.
    for (json args : {json{{"name", "Scout"}, {"command", "exit"}},
                      json{{"name", "Scout 2"}, {"roleId", nullptr}, {"command", nullptr}}}) {
        auto r = m_driver.call("recruit_terminal", args);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_TRUE(r.value.is_string());
        const std::string id = r.value.get<std::string>();
        // The answer is not checked: the terminal whose command is "exit" may already have ended.
        m_driver.call("pty_kill", {{"terminalId", id}});
        EXPECT_TRUE(m_driver.wait_event([&](const auto& e) { return is_exit_of(e, id); }, 10s))
            << id;
    }
}

// A terminal's agent uses the bridge: its rope and its dismissal reach the page as events,
// through the callbacks the driver gave the bridge server.
TEST_F(DriverTest, BridgeRequestsFromATerminalReachThePageAsEvents) {
    // QV_BINARY_DIR comes from the build; Beta's command runs the quorvane tool, so without it the
    // test cannot run.
    if (!std::filesystem::exists(std::string(QV_BINARY_DIR) + "/quorvane"))
        GTEST_SKIP() << "the quorvane tool is not built";
    // Alpha has no start command, so it stays alive until dismissed.
    auto r = m_driver.call("pty_spawn", {{"terminalId", "alpha-id"},
                                         {"name", "Alpha"},
                                         {"rows", 24},
                                         {"cols", 80},
                                         {"command", nullptr}});
    ASSERT_TRUE(r.ok) << r.error;
    r = m_driver.call("pty_spawn",
                      {{"terminalId", "beta-id"},
                       {"name", "Beta"},
                       {"rows", 24},
                       {"cols", 80},
                       {"command", "quorvane connect Alpha Beta && quorvane dismiss Alpha; exit"}});
    ASSERT_TRUE(r.ok) << r.error;
    auto removed =
        m_driver.wait_event([](const auto& e) { return e.name == "terminal:removed"; }, 15s);
    ASSERT_TRUE(removed) << output_of(m_driver, "beta-id");
    // The removal names the dismissed terminal, not the one that asked.
    EXPECT_EQ(removed->payload, (json{{"terminalId", "alpha-id"}}));
    // Rope added, then removed with the dismissed terminal, both before the removal.
    int changes = 0;
    for (const auto& e : m_driver.events()) {
        if (e.name == "terminal:removed") break;
        if (e.name == "connections:changed") {
            EXPECT_TRUE(e.payload.is_null());
            ++changes;
        }
    }
    // Two changes: one for the connect, one for the rope dropped with Alpha.
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(m_driver.wait_event([](const auto& e) { return is_exit_of(e, "alpha-id"); }, 10s));
    EXPECT_TRUE(m_driver.wait_event([](const auto& e) { return is_exit_of(e, "beta-id"); }, 10s));
    r = m_driver.call("connections_list");
    // No rope is left once Alpha is gone.
    EXPECT_EQ(r.value, json::array());
}

} // namespace
} // namespace qv
