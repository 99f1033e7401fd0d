// Raw request lines in, exact reply bytes out, over the real socket of a started server.

#include "ipc_fixture.hpp"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Holds the started server, or null if start failed, the stdout captured while it started, and the
// session table that the server checks tokens against, so later tests can look up tokens in that
// table.
struct Served {
    std::shared_ptr<IpcServer> server;
    std::string listening_line;
    std::shared_ptr<PtyState> pty;
};

// One server for the whole program: it has no stop, as in the app.
Served& served() {
    // The lambda runs once, on the first call. Its scratch directory, session table, notes and
    // connections are statics so that they outlive the lambda and stay alive for as long as the
    // server, which is never stopped.
    static Served s = [] {
        static TempDir tmp;
        static auto pty = std::make_shared<PtyState>();
        static auto notes = NotesInner::load(tmp.path() / "notes");
        static auto connections = std::make_shared<ConnectionsState>();
        // The TMPDIR setting lives only until the lambda returns, so it covers exactly the start
        // call.
        ScopedEnv tmpdir("TMPDIR", tmp.path().string());
        ::testing::internal::CaptureStdout();
        // Stdout is captured around the start so that StartPrintsTheListeningLine can compare the
        // exact line it printed.
        auto started = start_ipc_server(pty, notes, connections, std::nullopt);
        // A failed start leaves a null server, and every test then stops at its
        // ASSERT_TRUE(s.server).
        Served out{started ? *started : nullptr, ::testing::internal::GetCapturedStdout(), pty};
        // Terminals that run; "t2" and "stopped" have tokens but no session.
        for (const char* id : {"t1", "a\nb", "\u27e6\u00fc"})
            add_quiet_session(*pty, id);
        return out;
    }();
    return s;
}

// These are the exact reply bytes, including the closing line feed, with the members in the order
// "error" and then "ok".
const std::string kBadRequest = "{\"error\":\"bad request\",\"ok\":false}\n";
const std::string kUnauthorized = "{\"error\":\"unauthorized\",\"ok\":false}\n";

// The id is pasted in verbatim, so the caller passes it already JSON-escaped; for the id holding a
// line feed that is "a\\nb".
std::string debug_ok(const std::string& escaped_id) {
    return "{\"ok\":true,\"result\":{\"connection\":\"OK\",\"terminalId\":\"" + escaped_id +
           "\"}}\n";
}

// "$TOK(x)" stands for the token of the session under x, or one issued to no session.
struct RawCase {
    const char* label;
    std::string request;
    std::string reply;
    // This is set on exactly the cases whose request has no final line feed, and it is passed on
    // as raw_exchange's third argument.
    bool end_data = false;
};

// Each "$TOK(id)" is resolved in turn until none is left. For "$TOK(t1)", id is substr(p + 5,
// close - p - 5), which is "t1", and the replaced span, close - p + 1, is all 8 characters. "LF"
// names the id "a\nb". An empty result from token_of is replaced by a freshly issued token that
// belongs to no session.
std::string substitute(std::string s, PtyState& pty) {
    for (std::size_t p; (p = s.find("$TOK(")) != std::string::npos;) {
        auto close = s.find(')', p);
        std::string id = s.substr(p + 5, close - p - 5);
        if (id == "LF") id = "a\nb";
        std::string token = token_of(pty, id);
        s.replace(p, close - p + 1, token.empty() ? IpcServer::issue_token() : token);
    }
    return s;
}

TEST(WireTable, StartPrintsTheListeningLine) {
    auto& s = served();
    ASSERT_TRUE(s.server);
    // The reply is the exact line, the pipe name followed by a line feed, with nothing else
    // captured.
    EXPECT_EQ(s.listening_line, "[Quorvane IPC] listening on " + s.server->pipe_name() + "\n");
}

TEST(WireTable, RawRequestLinesGiveExactReplies) {
    auto& s = served();
    ASSERT_TRUE(s.server);
    // This fragment is spliced into most requests. Its placeholder is left in and resolved per
    // case in substitute.
    const std::string t1 = R"J("terminalId":"t1","token":"$TOK(t1)")J";
    // This builds {"n0":"p",...,"n32":"p"}, where only the first member has no leading comma. Its
    // 33 members are one more than the 32 allowed in the expected error.
    const std::string many = [] {
        std::string b = "{";
        for (int i = 0; i < 33; ++i)
            b += (i ? "," : "") + ("\"n" + std::to_string(i) + "\":\"p\"");
        return b + "}";
    }();
    // Input that is not valid UTF-8 or not a single JSON value yields kBadRequest. A value that
    // parses but is not an authorised object yields kUnauthorized. Nesting up to 256 levels
    // parses, while 257 levels, or 300 levels even inside an authorised request, is a bad request.
    // Only the top-level "token" counts, and when it repeats, the last one wins. The error texts
    // and member order are compared byte for byte.
    const RawCase cases[] = {
        {"invalid UTF-8", "{\"command\":\"debug\",\xff}\n", kBadRequest},
        {"invalid UTF-8 in a text", "{\"command\":\"debug\"," + t1 + ",\"x\":\"\xc0\xaf\"}\n",
         kBadRequest},
        {"a line cut inside a character", "{\"command\":\"debug\"," + t1 + ",\"x\":\"\xe2\x9f",
         kBadRequest, true},
        {"empty line", "\n", kBadRequest},
        {"nothing sent", "", kBadRequest, true},
        {"not JSON", "hello\n", kBadRequest},
        {"trailing garbage", "{" + t1 + ",\"command\":\"debug\"} x\n", kBadRequest},
        {"two values", "{} {}\n", kBadRequest},
        {"byte-order mark", "\xEF\xBB\xBF{" + t1 + ",\"command\":\"debug\"}\n", kBadRequest},
        {"array", "[1]\n", kUnauthorized},
        {"string", "\"debug\"\n", kUnauthorized},
        {"number", "5\n", kUnauthorized},
        {"deeply nested array", std::string(100000, '[') + "\n", kBadRequest},
        {"deeply nested, closed", std::string(20000, '[') + std::string(20000, ']') + "\n",
         kBadRequest},
        {"nested to the bound", std::string(256, '[') + std::string(256, ']') + "\n",
         kUnauthorized},
        {"a level beyond the bound", std::string(257, '[') + std::string(257, ']') + "\n",
         kBadRequest},
        {"deep inside an authorised request",
         "{\"command\":\"debug\"," + t1 + ",\"x\":" + std::string(300, '[') +
             std::string(300, ']') + "}\n",
         kBadRequest},
        {"brackets inside texts do not nest",
         "{\"command\":\"debug\"," + t1 + ",\"x\":\"" + std::string(300, '[') + "\\\"\"}\n",
         debug_ok("t1")},
        {"the token of a terminal that does not run",
         "{\"command\":\"debug\",\"terminalId\":\"stopped\",\"token\":\"$TOK(stopped)\"}\n",
         kUnauthorized},
        {"a later token member replaces the first",
         "{\"command\":\"debug\"," + t1 + ",\"token\":\"nope\"}\n", kUnauthorized},
        {"a later token of another type counts as empty",
         "{\"command\":\"debug\"," + t1 + ",\"token\":[\"$TOK(t1)\"]}\n", kUnauthorized},
        {"a token member inside a nested object is not the token",
         "{\"command\":\"debug\",\"terminalId\":\"t1\",\"x\":{\"token\":\"$TOK(t1)\"}}\n",
         kUnauthorized},
        {"the right token given last wins",
         "{\"command\":\"debug\",\"token\":\"nope\"," + t1 + "}\n", debug_ok("t1")},
        {"missing token", "{\"command\":\"debug\",\"terminalId\":\"t1\"}\n", kUnauthorized},
        {"token not a text", "{\"command\":\"debug\",\"terminalId\":\"t1\",\"token\":1}\n",
         kUnauthorized},
        {"wrong token", "{\"command\":\"debug\",\"terminalId\":\"t1\",\"token\":\"nope\"}\n",
         kUnauthorized},
        {"another terminal's token",
         "{\"command\":\"debug\",\"terminalId\":\"t1\",\"token\":\"$TOK(t2)\"}\n", kUnauthorized},
        {"unissued terminal id, empty token",
         "{\"command\":\"debug\",\"terminalId\":\"never\",\"token\":\"\"}\n", kUnauthorized},
        {"no terminal id", "{\"command\":\"debug\",\"token\":\"$TOK(t1)\"}\n", kUnauthorized},
        {"debug", "{\"command\":\"debug\"," + t1 + "}\n", debug_ok("t1")},
        {"CRLF ending", "{\"command\":\"debug\"," + t1 + "}\r\n", debug_ok("t1")},
        {"no line feed at the end of data", "{\"command\":\"debug\"," + t1 + "}", debug_ok("t1"),
         true},
        {"only the first line counts",
         "{\"command\":\"debug\"," + t1 + "}\n{\"command\":\"list\"}\n", debug_ok("t1")},
        {"id with a line feed is escaped",
         "{\"command\":\"debug\",\"terminalId\":\"a\\nb\",\"token\":\"$TOK(LF)\"}\n",
         debug_ok("a\\nb")},
        {"non-ASCII stays UTF-8",
         "{\"command\":\"debug\",\"terminalId\":\"\\u27e6\u00fc\",\"token\":\"$TOK(\u27e6\u00fc)\"}"
         "\n",
         debug_ok("\u27e6\u00fc")},
        {"unknown command in other case", "{\"command\":\"ASK\"," + t1 + "}\n",
         "{\"error\":\"unknown command: ASK\",\"ok\":false}\n"},
        {"missing command", "{" + t1 + "}\n", "{\"error\":\"unknown command: \",\"ok\":false}\n"},
        {"command not a text", "{\"command\":7," + t1 + "}\n",
         "{\"error\":\"unknown command: \",\"ok\":false}\n"},
        {"unknown command", "{\"command\":\"fly\"," + t1 + "}\n",
         "{\"error\":\"unknown command: fly\",\"ok\":false}\n"},
        {"batch a text: single ask",
         "{\"command\":\"ask\",\"batch\":\"x\",\"prompt\":\"p\"," + t1 + "}\n",
         "{\"error\":\"ask requires a target name\",\"ok\":false}\n"},
        {"batch an array: single ask",
         "{\"command\":\"ask\",\"batch\":[1],\"target\":\"Zed\",\"prompt\":\"p\"," + t1 + "}\n",
         "{\"error\":\"no terminal named 'Zed'\",\"ok\":false}\n"},
        {"batch of 33", "{\"command\":\"ask\",\"batch\":" + many + "," + t1 + "}\n",
         "{\"error\":\"batch too large: 33 targets (max 32)\",\"ok\":false}\n"},
        {"empty batch", "{\"command\":\"ask\",\"batch\":{}," + t1 + "}\n",
         "{\"ok\":true,\"result\":{\"results\":[]}}\n"},
        // Past the first piece read, a line that names its terminal first counts against it.
        {"a long line that names its terminal first",
         "{" + t1 + ",\"command\":\"debug\",\"x\":\"" + std::string(20000, 'p') + "\"}\n",
         debug_ok("t1")},
        {"a long line whose first token is wrong, and a later one right",
         "{\"terminalId\":\"t1\",\"token\":\"nope\",\"command\":\"debug\",\"x\":\"" +
             std::string(20000, 'p') + "\",\"token\":\"$TOK(t1)\"}\n",
         debug_ok("t1")},
        {"a long line that names another terminal later",
         "{" + t1 + ",\"command\":\"debug\",\"x\":\"" + std::string(20000, 'p') +
             "\",\"terminalId\":\"a\\nb\",\"token\":\"$TOK(LF)\"}\n",
         kBadRequest},
        {"list with nothing", "{\"command\":\"list\"," + t1 + "}\n",
         "{\"ok\":true,\"result\":{\"agents\":[],\"notes\":[]}}\n"},
    };
    // Every case goes over its own connection to the one shared server, and SCOPED_TRACE attaches
    // the label to any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Tokens exist only in the shared session table, so placeholders are substituted here,
        // just before sending.
        auto r = raw_exchange(s.server->pipe_name(), substitute(c.request, *s.pty), c.end_data);
        // An ASSERT stops the whole table on a refused connection, because later replies would not
        // be meaningful.
        ASSERT_TRUE(r.connected);
        EXPECT_EQ(r.reply, c.reply);
    }
}

TEST(WireTable, RequestsAreCutAtEightMebibytes) {
    auto& s = served();
    ASSERT_TRUE(s.server);
    // Padding of blanks: the parser's cost per byte is lowest there.
    const std::string head = "{\"command\":\"debug\",\"terminalId\":\"t1\",\"token\":\"" +
                             token_of(*s.pty, "t1") + "\",\"x\":";
    // The tail is three bytes: the value 1, the closing brace and the line feed.
    const std::string tail = "1}\n";
    // Exactly 8 MiB with its line feed: served.
    const std::size_t pad = wire::kMaxRequestBytes - head.size() - tail.size();
    std::string fits = head + std::string(pad, ' ') + tail;
    ASSERT_EQ(fits.size(), wire::kMaxRequestBytes);
    EXPECT_EQ(raw_exchange(s.server->pipe_name(), fits).reply, debug_ok("t1"));
    // Three bytes more: the value, the closing brace and the line feed lie beyond the cut.
    std::string over = head + std::string(pad + 3, ' ') + tail;
    // What remains after the cut ends in blanks after "x": with no value, so the line does not
    // parse.
    EXPECT_EQ(raw_exchange(s.server->pipe_name(), over).reply, kBadRequest);
}

} // namespace
} // namespace qv::test
