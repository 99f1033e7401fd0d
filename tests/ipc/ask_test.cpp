// The ask: its timing on a manual clock against a scripted target, then a few asks and batch
// asks against real shells on a clock that runs five times faster.

#include "ipc_fixture.hpp"

#include <ipc/ask.hpp>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// Time here moves only when the ask sleeps, and by exactly the asked amount, so each poll lands on
// a known time and a case can name the millisecond the ask ends.
class ManualClock final : public AskClock {
public:
    time_point now() override { return m_now; }
    void sleep(ms d) override { m_now += d; }
    // Counts from the default time_point, where m_now starts, so the first write is at 0 ms unless
    // something slept first.
    ms elapsed() const { return std::chrono::duration_cast<ms>(m_now - time_point{}); }

private:
    time_point m_now{};
};

// A target whose screen is a function of the time since the carriage return (negative before
// it).
class ScriptedTarget final : public AskTarget {
public:
    using Screen = std::function<std::optional<SessionSnapshot>(ms since_cr)>;
    // Holds the clock by reference, so the clock must outlive the target; every test declares the
    // clock first.
    ScriptedTarget(ManualClock& clock, Screen screen)
        : m_clock(clock), m_screen(std::move(screen)) {}

    // Every write is logged with its time, and a bare "\r" restarts the screen script's clock.
    // Example: prompt at 0 ms, "\r" at 40 ms, so a later poll at 340 ms shows the script 300 ms.
    // The result is next_write_result, except that fail_carriage_return, when set, replaces it for
    // "\r" alone.
    InputWriteResult write(std::string_view bytes) override {
        writes.push_back({std::string(bytes), m_clock.elapsed()});
        if (bytes == "\r") m_cr_at = m_clock.elapsed();
        InputWriteResult r = next_write_result;
        if (fail_carriage_return && bytes == "\r") r = *fail_carriage_return;
        return r;
    }
    // Before any carriage return the script sees -1 ms, so a rule such as "t >= 0ms" shows the
    // text from before the prompt ran.
    std::optional<SessionSnapshot> snapshot() override {
        return m_screen(m_cr_at ? m_clock.elapsed() - *m_cr_at : ms(-1));
    }
    // The "marked:" prefix lets the expected replies show that the ask answers with this text and
    // not with the screen text; a gone target has none.
    std::optional<std::string> marked_text() override {
        auto s = snapshot();
        if (!s) return std::nullopt;
        return "marked:" + s->screen_text;
    }

    struct Write {
        std::string bytes;
        ms at;
    };
    std::vector<Write> writes;
    // Left default in the timing cases, where both writes go out and the ask answers, so the
    // default result is one the ask treats as written.
    InputWriteResult next_write_result{};
    // Fails only the carriage return and leaves the prompt write to next_write_result.
    std::optional<InputWriteResult> fail_carriage_return;

private:
    ManualClock& m_clock;
    Screen m_screen;
    // Empty until the first "\r"; a later "\r" would move it.
    std::optional<ms> m_cr_at;
};

// Builds a snapshot with no bells, no markers and OscMarker::None unless a case passes them.
SessionSnapshot snap(std::string text, std::uint64_t bells = 0, std::uint64_t markers = 0,
                     OscMarker last = OscMarker::None) {
    return SessionSnapshot{"b", std::move(text), bells, markers, last};
}

struct TimingCase {
    const char* label;
    ScriptedTarget::Screen screen;
    std::string reply;
    // Measured on the manual clock from the carriage return's write to where the clock stands when
    // run_ask returns.
    ms ends_after_cr;  // time of the last poll, from the carriage return
    bool left_working; // the watch ended while the target still worked: the next ask waits
};

TEST(AskTiming, StopsExactlyWhenTheRulesSay) {
    // The expected ends fit polls every 100 ms after the carriage return and an end after 2 s with
    // no change. In the first case the text appears at 250 ms, the 300 ms poll sees it, and 2300
    // ms ends it. Text that is there at once is seen at 100 ms and ends at 2100 ms. A bell at 500
    // ms still ends at 2100 ms, 2 s after the change at 100 ms.
    const TimingCase cases[] = {
        {"answer, then 2 s quiet at a shell prompt",
         [](ms t) { return snap(t >= 250ms ? "$ echo hi\nhi\n$" : "$"); },
         R"({"ok":true,"result":{"awaitingInput":false,"output":"marked:$ echo hi\nhi\n$"}})",
         // Change seen at the poll of 300 ms, idle at the first poll 2 s later.
         2300ms, false},
        {"an answer that is on the screen at once",
         [](ms t) { return snap(t >= 0ms ? "$ echo hi\nhi\n$" : "$"); },
         R"({"ok":true,"result":{"awaitingInput":false,"output":"marked:$ echo hi\nhi\n$"}})",
         2100ms, false},
        {"a question after 2 s quiet",
         [](ms t) { return snap(t >= 100ms ? "Continue? (y/n)" : ""); },
         R"J({"ok":true,"result":{"awaitingInput":true,"output":"marked:Continue? (y/n)"}})J",
         2100ms, false},
        {"no change at all gives up at 8 s", [](ms) { return snap("$ sleep 100"); },
         R"({"ok":true,"result":{"awaitingInput":false,"output":"marked:$ sleep 100"}})", 8000ms,
         true},
        {"a full screen that only scrolls with the carriage return, then stays quiet",
         [](ms t) { return snap(t >= 0ms ? "$ sleep 100" : "top\n$ sleep 100"); },
         R"({"ok":true,"result":{"awaitingInput":false,"output":"marked:$ sleep 100"}})", 2100ms,
         true},
        {"a screen that keeps changing runs into the 120 s limit",
         [](ms t) { return snap("frame " + std::to_string(t.count())); },
         R"({"ok":true,"result":{"awaitingInput":false,"output":"marked:frame 120000"}})", 120000ms,
         true},
        {"a bell after the start makes it await input",
         [](ms t) { return snap(t >= 100ms ? "working" : "", t >= 500ms ? 1 : 0); },
         R"({"ok":true,"result":{"awaitingInput":true,"output":"marked:working"}})", 2100ms, false},
        {"a command-running marker keeps it working",
         [](ms t) { return snap(t >= 100ms ? "$" : "", 0, t >= 100ms ? 1 : 0, OscMarker::C); },
         R"({"ok":true,"result":{"awaitingInput":false,"output":"marked:$"}})", 120000ms, true},
        {"a marker from before the start is ignored",
         [](ms t) { return snap(t >= 100ms ? "$" : "", 0, 1, OscMarker::C); },
         R"({"ok":true,"result":{"awaitingInput":false,"output":"marked:$"}})", 2100ms, false},
        {"the target ends while watched",
         [](ms t) -> std::optional<SessionSnapshot> {
             // From 300 ms the target has no snapshot, so the 300 ms poll ends the ask with the
             // "ended" error.
             if (t >= 300ms) return std::nullopt;
             return snap(t >= 100ms ? "$ echo hi\nhi" : "$");
         },
         R"({"error":"'B' ended while the ask watched for its answer","ok":false})", 300ms, false},
        {"the target starts again while watched",
         [](ms t) {
             SessionSnapshot s = snap("$");
             // A new serial at 300 ms counts as the target starting again, not as a screen change.
             if (t >= 300ms) s.serial = 1;
             return s;
         },
         R"({"error":"'B' started again while the ask watched for its answer","ok":false})", 300ms,
         false},
    };
    // Each case gets a fresh clock and target. The errors say 'B' because that is the name passed
    // to run_ask.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ManualClock clock;
        ScriptedTarget target(clock, c.screen);
        AskRun run = run_ask(target, clock, "B", "echo hi");
        EXPECT_EQ(wire::encode(run.reply), c.reply);
        // A value here means the watch stopped while the target still looked busy, so the next ask
        // to it waits.
        EXPECT_EQ(run.unfinished.has_value(), c.left_working);
        ASSERT_EQ(target.writes.size(), 2u);
        EXPECT_EQ(target.writes[0].bytes, "echo hi");
        EXPECT_EQ(target.writes[1].bytes, "\r");
        // The carriage return goes out exactly 40 ms after the prompt on the manual clock.
        EXPECT_EQ(target.writes[1].at - target.writes[0].at, 40ms);
        EXPECT_EQ(clock.elapsed() - target.writes[1].at, c.ends_after_cr);
    }
}

// The blocks share one clock, so their times add up; only replies and write counts are checked.
TEST(AskTiming, WriteFailuresEndTheAsk) {
    ManualClock clock;
    auto screen = [](ms) { return snap("$"); };
    using Kind = InputWriteResult::Kind;
    {
        ScriptedTarget t(clock, screen);
        // A prompt write that finds no terminal ends the ask at once. The single logged write
        // shows no carriage return followed.
        t.next_write_result = {Kind::NoTerminal, ""};
        EXPECT_EQ(wire::encode(run_ask(t, clock, "B", "p").reply),
                  R"({"error":"no terminal named 'B'","ok":false})");
        EXPECT_EQ(t.writes.size(), 1u);
    }
    {
        ScriptedTarget t(clock, screen);
        // The failure's own text becomes the error.
        t.next_write_result = {Kind::Failed, "write failed: Input/output error"};
        EXPECT_EQ(wire::encode(run_ask(t, clock, "B", "p").reply),
                  R"({"error":"write failed: Input/output error","ok":false})");
    }
    {
        // Gone between the prompt and the carriage return.
        ScriptedTarget t(clock, [](ms) { return std::optional<SessionSnapshot>(); });
        // The prompt write succeeds, but no snapshot follows, so no carriage return is sent and
        // the error says no terminal.
        EXPECT_EQ(wire::encode(run_ask(t, clock, "B", "p").reply),
                  R"({"error":"no terminal named 'B'","ok":false})");
        EXPECT_EQ(t.writes.size(), 1u);
    }
    {
        ScriptedTarget t(clock, screen);
        t.fail_carriage_return = InputWriteResult{Kind::NoTerminal, ""};
        // An empty prompt is still written as one empty write before the failing carriage return.
        EXPECT_EQ(wire::encode(run_ask(t, clock, "B", "").reply),
                  R"({"error":"no terminal named 'B'","ok":false})");
        ASSERT_EQ(t.writes.size(), 2u);
        EXPECT_EQ(t.writes[0].bytes, "");
    }
}

// The rope is cut, or the caller goes, in the 40 ms between the prompt and its carriage return:
// the prompt is taken back, one backspace a cell's cluster as the line editor holds them, and
// no carriage return goes out.
TEST(AskTiming, ARefusalBeforeTheCarriageReturnTakesThePromptBack) {
    // taken_back is what the second write must be: one 0x7f byte for each grapheme cluster of the
    // prompt.
    struct Case {
        std::string prompt;
        std::string taken_back;
    };
    // Cluster counts: "grüß 😀" is g, r, ü, ß, space and the emoji, so 6. The combining accent
    // stays with its "e", so "café" is 4. The joined family, the space and the keycap are 3.
    const Case cases[] = {
        {"echo hi", std::string(7, '\x7f')},
        {"grüß \xf0\x9f\x98\x80", std::string(6, '\x7f')},
        {"", ""},
        {"caf"
         "e\u0301",
         std::string(4, '\x7f')},
        // A family of three joined by zero-width joiners, and a keycap.
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467 1\uFE0F\u20E3", std::string(3, '\x7f')},
        {"a\tb", std::string(3, '\x7f')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        ManualClock clock;
        ScriptedTarget t(clock, [](ms) { return snap("$"); });
        // The check passes until the clock reaches 40 ms, the moment before the carriage return,
        // and refuses from then on. So the prompt is typed and its carriage return is not.
        const AskCheck cut_after_the_prompt = [&]() -> std::optional<json> {
            if (clock.elapsed() < 40ms) return std::nullopt;
            return wire::error_reply("not connected to 'B'");
        };
        AskRun run = run_ask(t, clock, "B", c.prompt, cut_after_the_prompt);
        EXPECT_EQ(wire::encode(run.reply), R"({"error":"not connected to 'B'","ok":false})");
        // Nothing ran, so the ask leaves nothing unfinished to wait for.
        EXPECT_FALSE(run.unfinished);
        ASSERT_EQ(t.writes.size(), 2u);
        EXPECT_EQ(t.writes[0].bytes, c.prompt);
        EXPECT_EQ(t.writes[1].bytes, c.taken_back);
        // The take-back goes out at 40 ms, in the carriage return's place.
        EXPECT_EQ(t.writes[1].at, 40ms);
    }
}

// A line break would run the prompt's first line before the rest of it is typed: the prompt
// is refused with nothing typed, so a caller that tries again runs nothing twice.
TEST(AskTiming, APromptWithALineBreakIsRefusedWithNothingTyped) {
    // A break anywhere counts, including a trailing "\r" and a prompt that is only "\n".
    for (const std::string prompt : {"echo a\necho b", "echo a\r", "\n"}) {
        SCOPED_TRACE(prompt);
        ManualClock clock;
        ScriptedTarget t(clock, [](ms) { return snap("$"); });
        AskTurns turns;
        EXPECT_EQ(wire::encode(ask_in_turn(turns, "b", t, clock, "B", prompt, {}, {})),
                  R"({"error":"prompt holds a line break: an ask types one line; nothing was )"
                  R"(typed","ok":false})");
        // Refused before any write, not even the part ahead of the break.
        EXPECT_TRUE(t.writes.empty());
        // The refusal leaves no waiter counted under "b" in the turns.
        EXPECT_EQ(turns.waiting("b"), 0u);
    }
}

class AskRealTest : public ::testing::Test {
protected:
    // Real shells, timed on the fast clock that the file's header describes.
    BridgeWorld w{std::make_shared<FastClock>()};

    json ask(const std::string& target, const std::string& prompt) {
        // Every ask in these tests comes from the caller t1.
        return ask_terminal(w.context, "t1", target, prompt);
    }
};

TEST_F(AskRealTest, PreparationFailures) {
    ASSERT_TRUE(w.spawn("t1", "Alice"));
    ASSERT_TRUE(w.spawn("t2", "Bob"));
    ASSERT_TRUE(w.spawn("t3", "Carol"));
    // A rope between two other terminals does not let t1 reach either of them.
    w.connections->add("t2", "t3");
    EXPECT_EQ(wire::encode(ask("", "p")), R"({"error":"ask requires a target name","ok":false})");
    EXPECT_EQ(wire::encode(ask("Zed", "p")), R"({"error":"no terminal named 'Zed'","ok":false})");
    EXPECT_EQ(wire::encode(ask("Bob", "p")), R"({"error":"not connected to 'Bob'","ok":false})");
    // A caller asking itself is refused: no rope joins t1 to t1.
    EXPECT_EQ(wire::encode(ask("Alice", "p")),
              R"({"error":"not connected to 'Alice'","ok":false})");
    // The refused asks typed nothing into Bob's shell.
    EXPECT_EQ(w.screen("t2"), "$");
}

TEST_F(AskRealTest, AnswersFromRealShells) {
    ASSERT_TRUE(w.spawn("t1", "Alice"));
    ASSERT_TRUE(w.spawn("t2", "Bob"));
    w.connections->add("t1", "t2");

    // A command that prints and returns to the shell.
    EXPECT_EQ(
        wire::encode(ask("Bob", "echo hello-ask")),
        R"({"ok":true,"result":{"awaitingInput":false,"output":"$ echo hello-ask\nhello-ask\n$"}})");
    // A prompt that waits for input.
    auto waiting = ask("Bob", "printf 'Proceed? '; read x");
    EXPECT_EQ(waiting["result"]["awaitingInput"], true) << waiting.dump();
    // The question sits on its own line after the echoed command.
    EXPECT_NE(waiting["result"]["output"].get<std::string>().rfind("\nProceed?"),
              std::string::npos);
    // A silent program: nothing changes, the ask gives up (8 s on its clock).
    auto silent = ask("Bob", "sleep 5");
    EXPECT_EQ(silent["result"]["awaitingInput"], false) << silent.dump();
    EXPECT_NE(silent["result"]["output"].get<std::string>().find("sleep 5"), std::string::npos);
}

TEST_F(AskRealTest, TargetThatExitsDuringTheAsk) {
    ASSERT_TRUE(w.spawn("t1", "Alice"));
    ASSERT_TRUE(w.spawn("t2", "Bob"));
    w.connections->add("t1", "t2");
    EXPECT_EQ(wire::encode(ask("Bob", "exit")),
              R"({"error":"'Bob' ended while the ask watched for its answer","ok":false})");
    // The shell's exit is seen by the ask first; the terminal's removal follows later.
    EXPECT_TRUE(eventually([&] { return w.screen("t2") == "<gone>"; }));
}

// A clock that cuts the rope between Alice and Bob while the ask waits to send its carriage
// return.
class CutInTheGap final : public AskClock {
public:
    // Runs once: std::exchange empties it before the call, so later 40 ms sleeps cut nothing.
    std::function<void()> cut;
    time_point now() override { return m_fast.now(); }
    void sleep(ms d) override {
        // Only the 40 ms gap before the carriage return triggers the cut; other sleeps pass
        // straight through.
        if (d == 40ms && cut) std::exchange(cut, {})();
        m_fast.sleep(d);
    }

private:
    FastClock m_fast;
};

TEST(AskReal, ARopeCutBeforeTheCarriageReturnLeavesNothingTyped) {
    auto clock = std::make_shared<CutInTheGap>();
    BridgeWorld w{clock};
    ASSERT_TRUE(w.spawn("t1", "Alice"));
    ASSERT_TRUE(w.spawn("t2", "Bob"));
    w.connections->add("t1", "t2");
    // Removing the rope mid-ask makes the connection check refuse before the carriage return.
    clock->cut = [&] { w.connections->remove("t1", "t2"); };
    EXPECT_EQ(wire::encode(ask_terminal(w.context, "t1", "Bob", "echo CUT-ANSWER")),
              R"({"error":"not connected to 'Bob'","ok":false})");
    // Bob's line is empty again: the prompt was typed, then taken back.
    EXPECT_TRUE(eventually([&] { return w.screen("t2") == "$"; })) << w.screen("t2");
    // Nothing of the first prompt is left to join the next one.
    w.connections->add("t1", "t2");
    EXPECT_EQ(wire::encode(ask_terminal(w.context, "t1", "Bob", "echo NEXT")),
              R"({"ok":true,"result":{"awaitingInput":false,"output":"$ echo NEXT\nNEXT\n$"}})");
}

TEST_F(AskRealTest, BatchAsksSideBySideInNameOrder) {
    ASSERT_TRUE(w.spawn("t1", "Alice"));
    ASSERT_TRUE(w.spawn("t2", "Bob"));
    ASSERT_TRUE(w.spawn("t3", "Carol"));
    ASSERT_TRUE(w.spawn("t4", "Dave"));
    w.connections->add("t1", "t2");
    // The rope runs from Carol to Alice and still serves Alice's ask, so a rope's direction does
    // not matter.
    w.connections->add("t3", "t1");
    json body = json::parse(R"({"command":"ask","terminalId":"t1",
        "batch":{"Zed":"x","Carol":"echo c-answer","Dave":"echo never","Bob":"echo b-answer"}})");
    // Results come in name order, whatever order the batch lists them in. A failed target carries
    // its name and error and no "ok".
    EXPECT_EQ(w.reply(body),
              R"({"ok":true,"result":{"results":[)"
              R"({"awaitingInput":false,"name":"Bob","output":"$ echo b-answer\nb-answer\n$"},)"
              R"({"awaitingInput":false,"name":"Carol","output":"$ echo c-answer\nc-answer\n$"},)"
              R"({"error":"not connected to 'Dave'","name":"Dave"},)"
              R"({"error":"no terminal named 'Zed'","name":"Zed"}]}})");
    // Dave, unroped, got nothing typed.
    EXPECT_EQ(w.screen("t4"), "$");
}

// Two terminals share a name: the caller's ask and batch ask reach its roped one, whichever
// the table lists first.
TEST_F(AskRealTest, SameNamedTerminalsAnswerFromTheRopedOne) {
    const auto named = w.spawn_same_named();
    ASSERT_TRUE(named);
    const std::string first = named->first, roped = named->roped;
    EXPECT_EQ(wire::encode(ask("Shell", "echo one")),
              R"({"ok":true,"result":{"awaitingInput":false,"output":"$ echo one\none\n$"}})");
    json body = {{"command", "ask"}, {"terminalId", "t1"}, {"batch", {{"Shell", "echo two"}}}};
    // The batch answer shows both commands on one screen, so both reached the same terminal.
    EXPECT_EQ(w.reply(body), R"({"ok":true,"result":{"results":[)"
                             R"({"awaitingInput":false,"name":"Shell",)"
                             R"("output":"$ echo one\none\n$ echo two\ntwo\n$"}]}})");
    // The unroped twin stays untouched.
    EXPECT_EQ(w.screen(first), "$");
}

TEST_F(AskRealTest, BatchOfThirtyThreeTypesNothing) {
    ASSERT_TRUE(w.spawn("t1", "Alice"));
    ASSERT_TRUE(w.spawn("t2", "Bob"));
    w.connections->add("t1", "t2");
    json batch = {{"Bob", "echo typed"}};
    for (int i = 0; i < 32; ++i)
        batch["n" + std::to_string(i)] = "x";
    json body = {{"command", "ask"}, {"terminalId", "t1"}, {"batch", batch}};
    // Over 32 targets, the whole batch is refused, even Bob's roped entry.
    EXPECT_EQ(w.reply(body), R"J({"error":"batch too large: 33 targets (max 32)","ok":false})J");
    // Gives any stray write time to reach Bob's screen before checking it.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(w.screen("t2"), "$");
    batch.erase("n0");
    body["batch"] = batch;
    // Exactly 32 are served: one answer, 31 unknown names.
    auto served = json::parse(w.reply(body));
    ASSERT_EQ(served["result"]["results"].size(), 32u);
    // Bob comes first because "Bob" sorts before the "n…" names.
    EXPECT_EQ(served["result"]["results"][0]["output"], "$ echo typed\ntyped\n$");
}

} // namespace
} // namespace qv::test
