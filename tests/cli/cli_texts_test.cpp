// The help and onboarding texts, and the exchanges that need more than one table row.

#include "fake_bridge.hpp"
#include "tool_fixture.hpp"

#include <support/run_process.hpp>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Fills the template's two "{}" slots in order. The second search starts after the inserted id, so
// an id that itself contains "{}" is not filled again.
std::string onboarding(const std::string& id, const std::string& peers) {
    std::string t = cli_fixture("onboard_template.txt");
    auto a = t.find("{}");
    t.replace(a, 2, id);
    t.replace(t.find("{}", a + id.size()), 2, peers);
    return t;
}

// The expected peers line whenever the tool lists nobody: on an error reply, a hang-up, no server,
// or when there are only unconnected notes.
const std::string kNoneYet = "  (none yet \u2014 you are not roped to anyone. Ask the user to "
                             "connect you, or 'quorvane recruit' a teammate.)";

// Size, line count, final newline, the absence of trailing spaces and the opening are all checked
// besides the fixture, so editing help.txt alone cannot let a changed text pass.
TEST(CliTexts, HelpTextIsPinned) {
    auto r = run_process(kTool, {"help"}, {});
    const std::string& h = r.out;
    EXPECT_EQ(h, cli_fixture("help.txt"));
    EXPECT_EQ(h.size(), 1894u);
    EXPECT_EQ(std::count(h.begin(), h.end(), '\n'), 28);
    EXPECT_EQ(h.back(), '\n');
    EXPECT_EQ(h.find(" \n"), std::string::npos);
    EXPECT_EQ(h.rfind("Quorvane \u2014 r\u00e4umlicher", 0), 0u);
}

struct OnboardCase {
    const char* label;
    std::vector<std::string> env; // $SOCK = the fake's name
    // nullopt makes the fake hang up without answering.
    std::optional<std::string> reply;
    std::string request; // "" = nothing sent
    std::string out;
};

TEST(CliTexts, OnboardingTable) {
    FakeBridge bridge;
    // An agent without a name is listed as "?", and only connected notes follow the agents.
    // Control characters in names come out escaped (newline as \n, ESC as \e, BEL as \a), so a
    // name cannot start a line of its own. Without QUORVANE_TERMINAL_ID the id is "this terminal",
    // and without a token the token is empty.
    const OnboardCase cases[] = {
        {"outside the app", {}, "{}\n", "", onboarding("this terminal", kNoneYet)},
        {"agents first, then roped notes",
         {"QUORVANE_SOCKET=$SOCK"},
         R"({"ok":true,"result":{"agents":[{"name":"Bob"},{"terminalId":"x"}],)"
         R"("notes":[{"connected":false,"name":"a"},{"connected":true,"name":"b"}]}})"
         "\n",
         R"({"command":"list","terminalId":"this terminal","token":""})",
         onboarding("this terminal",
                    "  - \"Bob\" (terminal)\n  - \"?\" (terminal)\n  - \"b\" (note)")},
        {"hostile peer names",
         {"QUORVANE_SOCKET=$SOCK"},
         R"({"ok":true,"result":{"agents":[{"name":"B\"\n  - \"Eve\" (terminal)\u001b[2J"}],)"
         R"("notes":[{"connected":true,"name":"n\u0007"}]}})"
         "\n",
         R"({"command":"list","terminalId":"this terminal","token":""})",
         onboarding("this terminal",
                    "  - \"B\"\\n  - \"Eve\" (terminal)\\e[2J\" (terminal)\n  - \"n\\a\" (note)")},
        {"error reply",
         {"QUORVANE_SOCKET=$SOCK", "QUORVANE_TERMINAL_ID=t9", "QUORVANE_TOKEN=k"},
         "{\"error\":\"unauthorized\",\"ok\":false}\n",
         R"({"command":"list","terminalId":"t9","token":"k"})",
         onboarding("t9", kNoneYet)},
        {"no peers at all",
         {"QUORVANE_SOCKET=$SOCK", "QUORVANE_TERMINAL_ID=t9"},
         R"({"ok":true,"result":{"agents":[],"notes":[{"connected":false,"name":"a"}]}})"
         "\n",
         R"({"command":"list","terminalId":"t9","token":""})",
         onboarding("t9", kNoneYet)},
        {"server hangs up",
         {"QUORVANE_SOCKET=$SOCK"},
         std::nullopt,
         R"({"command":"list","terminalId":"this terminal","token":""})",
         onboarding("this terminal", kNoneYet)},
        {"no server",
         {"QUORVANE_SOCKET=qv-nobody.sock"},
         "{}\n",
         "",
         onboarding("this terminal", kNoneYet)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // One fake serves every case, so each case sets its own reply and drains its own requests.
        bridge.set_reply(c.reply);
        std::vector<std::string> env = c.env;
        // Only the first entry is checked for the placeholder, so every case that needs the socket
        // lists it first.
        if (!env.empty() && env[0] == "QUORVANE_SOCKET=$SOCK") {
            env[0] = "QUORVANE_SOCKET=" + bridge.name();
        }
        auto r = run_process(kTool, {"onboard"}, env);
        auto requests = bridge.take_requests();
        if (c.request.empty()) {
            EXPECT_TRUE(requests.empty());
        } else {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0], c.request + "\n");
        }
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        // Onboarding exits 0 with nothing on stderr in every case, even when the bridge refuses,
        // hangs up or is absent.
        EXPECT_EQ(r.status, 0);
    }
}

// A reply of about 100000 bytes must be read to its end. The JSON escape at offset 50000 comes
// back as a real newline, and the tool adds one more newline at the end.
TEST(CliTexts, LongReplyIsReadWhole) {
    FakeBridge bridge;
    std::string screen(100000, 'x');
    screen[50000] = '\n';
    bridge.set_reply(R"({"ok":true,"result":{"output":")" + screen.substr(0, 50000) + "\\n" +
                     screen.substr(50001) + "\"}}\n");
    auto r = run_process(kTool, {"check", "A"}, {"QUORVANE_SOCKET=" + bridge.name()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, screen + "\n");
}

// An agent reads a note into a file or a pipe, and writes it back: the note comes back byte
// for byte, though it holds an escape character, the two characters "\e" and a carriage
// return at its end. On a terminal the same note is shown escaped, so ESC and "\e" look alike
// there.
TEST(CliTexts, ANoteReadIntoAPipeIsWrittenBackAsItWas) {
    FakeBridge bridge;
    const std::vector<std::string> env = {"QUORVANE_SOCKET=" + bridge.name(),
                                          "QUORVANE_TERMINAL_ID=t1", "QUORVANE_TOKEN=tok"};
    const std::string note = "line \x1b[31mred \x1b[0m and a \\e literal\r";
    bridge.set_reply(nlohmann::json{{"ok", true}, {"result", {{"content", note}}}}.dump() + "\n");

    const auto piped = run_process(kTool, {"note", "read", "N"}, env);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, note);
    // With stdout on a console the same note is escaped: ESC as \e and the carriage return as \r,
    // plus a final newline. The literal backslash-e passes through unchanged.
    const auto shown = run_process(kTool, {"note", "read", "N"}, env, {}, StdoutTo::Console);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "line \\e[31mred \\e[0m and a \\e literal\\r\n");

    // Drops the requests from the two reads, so only the write's request is counted.
    bridge.take_requests();
    bridge.set_reply("{\"ok\":true,\"result\":{\"name\":\"N\"}}\n");
    const auto written = run_process(kTool, {"note", "write", "N"}, env, {false, piped.out});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, "Notiz aktualisiert: N\n");
    const auto requests = bridge.take_requests();
    ASSERT_EQ(requests.size(), 1u);
    // The bridge receives the original bytes, including the escape characters and the carriage
    // return.
    EXPECT_EQ(nlohmann::json::parse(requests[0]).value("content", ""), note);
}

// A request the server would cut at its limit is refused by the tool before anything is sent;
// one that just fits goes out whole.
TEST(CliTexts, OversizeRequestIsRefusedBeforeSending) {
    FakeBridge bridge;
    bridge.set_reply("{\"ok\":true,\"result\":{\"name\":\"N\"}}\n");
    const std::vector<std::string> env = {"QUORVANE_SOCKET=" + bridge.name(),
                                          "QUORVANE_TERMINAL_ID=t1", "QUORVANE_TOKEN=tok"};
    const std::string empty_line =
        R"({"command":"note","content":"","name":"N","sub":"write","terminalId":"t1",)"
        R"("token":"tok"})"
        "\n";
    // The line is shortest with empty content, and each 'x' adds one byte without JSON escaping.
    // So fits bytes of content make the line, newline included, exactly kMaxRequestBytes long.
    const std::size_t fits = wire::kMaxRequestBytes - empty_line.size();

    auto r =
        run_process(kTool, {"note", "write", "N"}, env, StdinSpec{false, std::string(fits, 'x')});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Notiz aktualisiert: N\n");
    auto requests = bridge.take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].size(), wire::kMaxRequestBytes);

    // One more byte makes the line kMaxRequestBytes + 1. The pinned text, 8388609 against 8388608,
    // ties the limit to that value, and nothing reaches the bridge.
    r = run_process(kTool, {"note", "write", "N"}, env,
                    StdinSpec{false, std::string(fits + 1, 'x')});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quorvane: request too large: 8388609 bytes (max 8388608)\n");
    EXPECT_TRUE(bridge.take_requests().empty());
}

} // namespace
} // namespace qv::test
