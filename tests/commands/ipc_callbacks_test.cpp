/*
 * Tests the callbacks that make_ipc_callbacks builds over an EventEmitter. A per-terminal output
 * sink turns chunks into pty:output events and the end of input into pty:exit, and three notifiers
 * report terminals added, terminals removed and changed connections. A RecordingEmitter captures
 * each event, so the tests can check its name, its wire payload and its now flag. Further cases
 * check that a NullEmitter, a throwing emitter or no emitter at all lets no exception out. They
 * also check that concurrent sinks keep each terminal's order, and that payload texts come back
 * unchanged through Node's JSON.parse.
 */
#include <commands/ipc_callbacks.hpp>
#include <core/json.hpp>

#include <support/recording_emitter.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qv {
namespace {

using Rec = test::RecordingEmitter;

// The facts a reader hands beside a chunk reach the event: an echo is sent at once, and the
// end names the session that ended.
TEST(IpcCallbacks, ASinkSendsForTheIdAndFactsItIsCalledWith) {
    auto rec = std::make_shared<Rec>();
    auto callbacks = make_ipc_callbacks(rec);
    // The sink is made for "A", but every call passes "B", and every payload says "B". So the id
    // given at each call names the terminal, not the id given at creation.
    OutputSink sink = callbacks.make_output_sink("A");
    sink("B", std::string("hello\r\n"), {});
    // Only this call sets answers_input, and only its event has now set. Its session_serial of 3
    // does not appear in the output payload; a serial shows up only in exit payloads.
    sink("B", std::string("x"), {.answers_input = true, .session_serial = 3});
    sink("B", std::nullopt, {});
    // This exit carries "serial":7 beside the id. The exit just above, with default facts, has no
    // serial key at all.
    sink("B", std::nullopt, {.answers_input = false, .session_serial = 7});
    auto ev = rec->events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].name, "pty:output");
    // to_wire sorts the keys, so data comes before terminalId, and the CR LF is written as
    // escapes, never as raw bytes.
    EXPECT_EQ(to_wire(ev[0].payload), R"({"data":"hello\r\n","terminalId":"B"})");
    EXPECT_FALSE(ev[0].now);
    EXPECT_EQ(to_wire(ev[1].payload), R"({"data":"x","terminalId":"B"})");
    EXPECT_TRUE(ev[1].now);
    EXPECT_EQ(ev[2].name, "pty:exit");
    EXPECT_EQ(to_wire(ev[2].payload), R"({"terminalId":"B"})");
    EXPECT_EQ(to_wire(ev[3].payload), R"({"serial":7,"terminalId":"B"})");
}

TEST(IpcCallbacks, TheFourCallbacksSendTheirEvents) {
    auto rec = std::make_shared<Rec>();
    auto callbacks = make_ipc_callbacks(rec);
    // The embedded quotes check that the name reaches the JSON value unchanged. The expected
    // payload is compared as a json value, not as text.
    callbacks.on_terminal_added("t9", "Scout \"2\"");
    callbacks.on_terminal_removed("t9");
    callbacks.on_connections_changed();
    auto ev = rec->events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].name, "terminal:added");
    EXPECT_EQ(ev[0].payload, (json{{"name", "Scout \"2\""}, {"terminalId", "t9"}}));
    EXPECT_EQ(ev[1].name, "terminal:removed");
    EXPECT_EQ(ev[2].name, "connections:changed");
    // connections:changed carries a null payload, not an empty object.
    EXPECT_TRUE(ev[2].payload.is_null());
}

// An emitter that fails every send, as a window going away can.
class ThrowingEmitter final : public EventEmitter {
public:
    // Throws on every call, so the next test can check that no callback lets the exception out.
    void emit(const std::string&, const nlohmann::json&) override {
        throw std::runtime_error("window gone");
    }
};

// Without a window, or with one whose sends fail, every callback is there and returns: a
// reader thread or the bridge calling them is never ended by an exception.
TEST(IpcCallbacks, WithNoWindowEverythingStillReturns) {
    // The three cases are a NullEmitter, the throwing emitter above, and an empty shared_ptr. Each
    // must still yield non-empty std::function callbacks.
    for (std::shared_ptr<EventEmitter> app :
         {std::shared_ptr<EventEmitter>(std::make_shared<NullEmitter>()),
          std::shared_ptr<EventEmitter>(std::make_shared<ThrowingEmitter>()),
          std::shared_ptr<EventEmitter>()}) {
        auto callbacks = make_ipc_callbacks(app);
        ASSERT_TRUE(callbacks.make_output_sink && callbacks.on_terminal_added &&
                    callbacks.on_terminal_removed && callbacks.on_connections_changed);
        auto sink = callbacks.make_output_sink("x");
        ASSERT_TRUE(sink);
        EXPECT_NO_THROW(sink("x", std::string("data"), {}));
        EXPECT_NO_THROW(sink("x", std::nullopt, {}));
        EXPECT_NO_THROW(callbacks.on_terminal_added("x", "n"));
        EXPECT_NO_THROW(callbacks.on_terminal_removed("x"));
        EXPECT_NO_THROW(callbacks.on_connections_changed());
    }
}

// Two reader threads each send 10,000 chunks and then the end: each terminal's events keep
// their order, and its end comes last.
TEST(IpcCallbacks, ThreadedSinksKeepEachTerminalsOrder) {
    auto rec = std::make_shared<Rec>();
    auto callbacks = make_ipc_callbacks(rec);
    constexpr int kChunks = 10000;
    // Each reader makes its own sink, sends "0" through "9999" as data and then the end. The two
    // readers run at the same time on separate threads.
    auto reader = [&](std::string id) {
        OutputSink sink = callbacks.make_output_sink(id);
        for (int i = 0; i < kChunks; ++i)
            sink(id, std::to_string(i), {});
        sink(id, std::nullopt, {});
    };
    std::thread a(reader, "A"), b(reader, "B");
    a.join();
    b.join();
    std::map<std::string, int> next;
    std::map<std::string, bool> ended;
    // Events of A and B may interleave in the merged log. Within one id, though, the data must
    // count up from 0 with no gap, and the exit must come after exactly kChunks chunks.
    for (const auto& e : rec->events()) {
        const std::string id = e.payload["terminalId"];
        // Any event seen after its terminal's exit fails the test at once.
        ASSERT_FALSE(ended[id]) << "event after the end of " << id;
        if (e.name == "pty:exit") {
            ended[id] = true;
            EXPECT_EQ(next[id], kChunks);
            continue;
        }
        ASSERT_EQ(e.payload["data"], std::to_string(next[id])) << id;
        ++next[id];
    }
    EXPECT_TRUE(ended["A"] && ended["B"]);
}

// Gives the lower-case hex of each byte, high nibble first, which matches Node's Buffer
// toString('hex'), so both sides compare as text. For example, "A" (0x41) gives "41".
std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The page parses each payload with JSON.parse; the texts it gets must be the ones sent.
TEST(IpcCallbacks, PayloadTextsSurviveTheBrowsersJsonParse) {
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node not found";
    // Each text is sent once as output data and once as a terminal name, which gives two wire
    // lines per text.
    const std::vector<std::string> texts = {
        "plain",
        "quote \" and backslash \\",
        "line\u2028separator\u2029para",
        "emoji \U0001F680\U0001F469\u200D\U0001F4BB",
        "\x1b[31mred\x1b[0m\r\n\t",
        "</script><!--",
        std::string("nul\0byte", 8),
    };
    auto rec = std::make_shared<Rec>();
    auto callbacks = make_ipc_callbacks(rec);
    auto sink = callbacks.make_output_sink("t");
    for (const auto& t : texts) {
        sink("t", t, {});
        callbacks.on_terminal_added("t", t);
    }
    test::TempDir dir;
    const auto wire = dir.path() / "events.jsonl";
    {
        // Binary mode writes the wire text byte for byte, one JSON document per line. The script
        // splits on newlines, so a raw newline inside a payload would break its parse.
        std::ofstream out(wire, std::ios::binary);
        for (const auto& e : rec->events())
            out << to_wire(e.payload) << "\n";
    }
    const auto parsed = dir.path() / "parsed.txt";
    const auto script = dir.path() / "parse.js";
    // For each line, the script takes data, or name if data is absent, and prints its UTF-8 bytes
    // as hex in the order the lines were written.
    std::ofstream(script) << R"(
const lines = require('fs').readFileSync(process.argv[2], 'utf8').split('\n');
for (const l of lines) if (l) {
    const p = JSON.parse(l);
    console.log(Buffer.from(p.data ?? p.name, 'utf8').toString('hex'));
})";
    // Single quotes around each path keep a temporary path containing spaces as one argument.
    const std::string cmd =
        "node '" + script.string() + "' '" + wire.string() + "' > '" + parsed.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(parsed);
    std::vector<std::string> got;
    for (std::string line; std::getline(in, line);)
        got.push_back(line);
    // The lines alternate: index 2i holds the output event of texts[i], and index 2i+1 holds its
    // terminal:added event.
    ASSERT_EQ(got.size(), texts.size() * 2);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(got[2 * i], hex(texts[i])) << i;
        EXPECT_EQ(got[2 * i + 1], hex(texts[i])) << i;
    }
}

} // namespace
} // namespace qv
