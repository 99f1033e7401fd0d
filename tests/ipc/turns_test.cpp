// Asks taking turns at one target: the line itself and a fake shell on a clock the test moves
// (a command still running when the ask before gave up watching, refusals while waiting), then
// real shells: the same cases end to end and many asks at once, with and without the page
// typing. Threaded.

#include "ipc_fixture.hpp"

#include <ipc/ask.hpp>
#include <ipc/ask_turns.hpp>
#include <terminal/commands.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

using ms = std::chrono::milliseconds;

// Time that moves only when the test says so or an ask sleeps, from any thread: a sleep passes
// at once, except while the test holds the clock.
class SteppedClock final : public AskClock {
public:
    time_point now() override { return time_point{} + ms(m_ms.load()); }
    void sleep(ms d) override {
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [&] { return !m_held; });
        m_ms += d.count();
    }
    void advance(ms d) { m_ms += d.count(); }
    ms elapsed() const { return ms(m_ms.load()); }
    void hold() {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }

private:
    std::atomic<long long> m_ms{0};
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
};

// A shell on the test's clock. A typed line "<word> <seconds>" runs that long without a sound
// and then prints <word>; "~<word> <seconds>" redraws a counter line every 100 ms meanwhile,
// as an agent at work does. A line typed while another runs is echoed at once and runs after
// it, as a terminal's type-ahead does: the fault a queued ask must not cause.
class FakeShell final : public AskTarget {
public:
    // `rows`: the screen shows only the last rows, as a full one does; 0: all of it.
    explicit FakeShell(SteppedClock& clock, std::size_t rows = 0, std::string history = {})
        : m_clock(clock), m_rows(rows), m_text(history + "$ ") {}

    InputWriteResult write(std::string_view bytes) override {
        std::lock_guard lock(m_mutex);
        advance();
        m_writes.push_back({std::string(bytes), m_clock.elapsed()});
        if (bytes != "\r") {
            m_text += bytes;
            m_input += bytes;
        } else if (m_running) {
            m_text += "\n";
            m_typed_ahead.push_back(std::exchange(m_input, {}));
            ++m_typed_ahead_total;
        } else {
            m_text += "\n";
            start(std::exchange(m_input, {}));
        }
        return {};
    }
    std::optional<SessionSnapshot> snapshot() override {
        std::lock_guard lock(m_mutex);
        advance();
        SessionSnapshot s;
        s.terminal_id = "z";
        s.screen_text = screen();
        return s;
    }
    std::optional<std::string> marked_text() override {
        std::lock_guard lock(m_mutex);
        advance();
        return screen();
    }

    struct Write {
        std::string bytes;
        ms at;
        bool operator==(const Write&) const = default;
    };
    std::vector<Write> writes() {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }
    // Lines typed while a command ran.
    std::size_t typed_ahead() {
        std::lock_guard lock(m_mutex);
        return m_typed_ahead_total;
    }

private:
    void start(const std::string& line) {
        const auto space = line.rfind(' ');
        m_word = line.substr(0, space);
        m_spinning = !m_word.empty() && m_word[0] == '~';
        if (m_spinning) m_word.erase(0, 1);
        m_started = m_clock.elapsed();
        m_ends = m_started + std::chrono::seconds(std::stoi(line.substr(space + 1)));
        m_running = true;
    }
    void advance() {
        while (m_running && m_clock.elapsed() >= m_ends) {
            m_text += m_word + "\n$ ";
            m_running = false;
            if (!m_typed_ahead.empty()) {
                start(m_typed_ahead.front());
                m_typed_ahead.pop_front();
            }
        }
    }
    std::string screen() const {
        std::string s = m_text;
        if (m_running && m_spinning)
            s += "working " + std::to_string((m_clock.elapsed() - m_started) / ms(100));
        if (m_rows) {
            std::size_t at = s.size(), lines = 0;
            while (at > 0 && (s[at - 1] != '\n' || ++lines < m_rows))
                --at;
            s.erase(0, at);
        }
        while (!s.empty() && (s.back() == ' ' || s.back() == '\n'))
            s.pop_back();
        return s;
    }

    SteppedClock& m_clock;
    std::size_t m_rows;
    std::mutex m_mutex;
    std::string m_text;
    std::string m_input;
    std::deque<std::string> m_typed_ahead;
    std::size_t m_typed_ahead_total = 0;
    bool m_running = false;
    bool m_spinning = false;
    std::string m_word;
    ms m_started{0};
    ms m_ends{0};
    std::vector<Write> m_writes;
};

// Who got the turn, in order.
struct TurnLog {
    std::mutex mutex;
    std::vector<std::string> order;
    void add(const std::string& who) {
        std::lock_guard lock(mutex);
        order.push_back(who);
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return order;
    }
};

TEST(AskTurnsThreaded, TurnsGoInArrivalOrderPerTarget) {
    AskTurns turns;
    SteppedClock clock;
    TurnLog log;
    auto first = std::make_optional(turns.join("z"));
    std::vector<std::thread> waiters;
    for (const char* who : {"b", "c", "d"}) {
        auto ticket = std::make_shared<AskTurns::Ticket>(turns.join("z"));
        waiters.emplace_back([&, ticket, who] {
            if (turns.wait(*ticket, clock, clock.now() + 300s, {}) == AskTurns::Wait::Mine)
                log.add(who);
        });
    }
    // Another target's line is its own.
    auto other = turns.join("y");
    EXPECT_EQ(turns.wait(other, clock, clock.now(), {}), AskTurns::Wait::Mine);
    EXPECT_EQ(turns.waiting("z"), 4u);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(log.take().empty());
    first.reset();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(turns.waiting("z"), 0u);
}

TEST(AskTurnsThreaded, AWaitEndsAtItsBoundOrWhenItsCallerHasGone) {
    AskTurns turns;
    SteppedClock clock;
    auto holder = std::make_optional(turns.join("z"));
    auto late = std::make_optional(turns.join("z"));
    auto gone = std::make_optional(turns.join("z"));
    auto next = turns.join("z");
    std::atomic<bool> present{true};
    std::atomic<int> late_outcome{-1}, gone_outcome{-1};
    const auto start = clock.now();
    std::thread late_wait([&] {
        late_outcome = static_cast<int>(turns.wait(*late, clock, start + kMaxTurnWait, {}));
    });
    std::thread gone_wait([&] {
        gone_outcome = static_cast<int>(
            turns.wait(*gone, clock, start + 1000s, [&] { return present.load(); }));
    });
    clock.advance(kMaxTurnWait - 1s);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(late_outcome.load(), -1);
    clock.advance(1s);
    late_wait.join();
    EXPECT_EQ(late_outcome.load(), static_cast<int>(AskTurns::Wait::TimedOut));
    present = false;
    gone_wait.join();
    EXPECT_EQ(gone_outcome.load(), static_cast<int>(AskTurns::Wait::Stopped));
    // Asks that gave up leave the line; the next one's turn comes when the holder is done.
    late.reset();
    gone.reset();
    EXPECT_EQ(turns.waiting("z"), 2u);
    holder.reset();
    EXPECT_EQ(turns.wait(next, clock, clock.now(), {}), AskTurns::Wait::Mine);
    EXPECT_EQ(busy_target_error("Z"), "'Z' is busy answering earlier asks (no turn within 300 s)");
}

// A queued ask at a target whose command still runs when the ask before it stops watching.
struct BusyCase {
    const char* label;
    std::string first;      // the first ask's prompt
    bool second_comes_late; // the second ask joins only after the first one's reply
    std::string first_reply;
    std::string second_reply;
    std::optional<ms> second_typed_at; // none: never typed
    bool full_screen = false;          // three rows, the prompt on the last
};

void PrintTo(const BusyCase& c, std::ostream* os) {
    *os << c.label;
}

class QueuedAtBusyTarget : public ::testing::TestWithParam<BusyCase> {};

TEST_P(QueuedAtBusyTarget, TypesOnlyOnceTheCommandBeforeHasEndedThreaded) {
    const BusyCase& c = GetParam();
    AskTurns turns;
    SteppedClock clock;
    FakeShell shell(clock, c.full_screen ? 3 : 0, c.full_screen ? "one\ntwo\n" : "");
    auto ask = [&](const std::string& prompt) {
        return wire::encode(ask_in_turn(turns, "z", shell, clock, "Z", prompt, {}));
    };
    std::string second_reply;
    std::thread second;
    if (!c.second_comes_late) {
        // The first ask has typed its prompt and holds the turn when the second joins.
        clock.hold();
        std::thread first([&] { EXPECT_EQ(ask(c.first), c.first_reply); });
        EXPECT_TRUE(eventually([&] { return !shell.writes().empty(); }));
        second = std::thread([&] { second_reply = ask("SECOND 0"); });
        EXPECT_TRUE(eventually([&] { return turns.waiting("z") == 2; }));
        clock.release();
        first.join();
    } else {
        EXPECT_EQ(ask(c.first), c.first_reply);
        second = std::thread([&] { second_reply = ask("SECOND 0"); });
    }
    second.join();
    EXPECT_EQ(second_reply, c.second_reply);
    const auto writes = shell.writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], (FakeShell::Write{c.first, 0ms}));
    if (c.second_typed_at) {
        ASSERT_EQ(writes.size(), 4u);
        EXPECT_EQ(writes[2], (FakeShell::Write{"SECOND 0", *c.second_typed_at}));
    } else {
        EXPECT_EQ(writes.size(), 2u);
        // The command still runs: whoever asks next waits for it too.
        EXPECT_TRUE(turns.left_working("z"));
    }
    EXPECT_EQ(shell.typed_ahead(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    AskTurnsThreaded, QueuedAtBusyTarget,
    ::testing::Values(
        // No change for 8 s ends the first watch; the answer comes at 12 s, and the prompt
        // back stays quiet for 2 s before the next is typed.
        BusyCase{"silent for 12 s, the next waiting in line", "FIRST 12", false,
                 R"({"ok":true,"result":{"awaitingInput":false,"output":"$ FIRST 12"}})",
                 R"({"ok":true,"result":{"awaitingInput":false,)"
                 R"("output":"$ FIRST 12\nFIRST\n$ SECOND 0\nSECOND\n$"}})",
                 14040ms},
        BusyCase{"silent for 12 s, the next coming after the first reply", "FIRST 12", true,
                 R"({"ok":true,"result":{"awaitingInput":false,"output":"$ FIRST 12"}})",
                 R"({"ok":true,"result":{"awaitingInput":false,)"
                 R"("output":"$ FIRST 12\nFIRST\n$ SECOND 0\nSECOND\n$"}})",
                 14040ms},
        // The echo of the carriage return scrolls the screen, which then stays quiet: the
        // first watch ends after 2 s, but the command is not taken for done.
        BusyCase{"silent for 12 s at the bottom of a full screen", "FIRST 12", false,
                 R"({"ok":true,"result":{"awaitingInput":false,"output":"two\n$ FIRST 12"}})",
                 R"({"ok":true,"result":{"awaitingInput":false,)"
                 R"("output":"$ SECOND 0\nSECOND\n$"}})",
                 14040ms, true},
        BusyCase{"at work past the 120 s limit", "~FIRST 200", false,
                 R"({"ok":true,"result":{"awaitingInput":false,)"
                 R"("output":"$ ~FIRST 200\nworking 1200"}})",
                 R"({"ok":true,"result":{"awaitingInput":false,)"
                 R"("output":"$ ~FIRST 200\nFIRST\n$ SECOND 0\nSECOND\n$"}})",
                 202040ms},
        BusyCase{"at work past the queued ask's bound", "~FIRST 1000", false,
                 R"({"ok":true,"result":{"awaitingInput":false,)"
                 R"("output":"$ ~FIRST 1000\nworking 1200"}})",
                 R"J({"error":"'Z' is busy answering earlier asks (no turn within 300 s)",)J"
                 R"("ok":false})",
                 std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// What happens to asks waiting in line while the turn is held.
struct RefusalCase {
    const char* label;
    std::function<void(AskTurns&)> event; // what the test does besides setting the flag
    bool holder_leaves;                   // the turn comes as the flag is set
    bool caller_leaves;
    std::optional<std::string> refused_by_check;
    std::string reply;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class RefusedWhileWaiting : public ::testing::TestWithParam<RefusalCase> {};

// The clock stands still: no bound is reached, so every answer comes from the checks, at
// once, and nothing is typed.
TEST_P(RefusedWhileWaiting, EveryWaiterIsAnsweredAtOnceAndNothingIsTypedThreaded) {
    const RefusalCase& c = GetParam();
    AskTurns turns;
    SteppedClock clock;
    FakeShell shell(clock);
    std::atomic<bool> happened{false};
    const AskCheck check = [&]() -> std::optional<json> {
        if (happened && c.refused_by_check) return wire::error_reply(*c.refused_by_check);
        return std::nullopt;
    };
    const CallerPresent present = [&] { return !(happened && c.caller_leaves); };
    auto holder = std::make_optional(turns.join("z"));
    std::vector<std::string> replies(3);
    std::vector<std::thread> waiters;
    for (auto& reply : replies) {
        waiters.emplace_back([&] {
            reply = wire::encode(
                ask_in_turn(turns, "z", shell, clock, "Z", "SECOND 0", check, present));
        });
    }
    ASSERT_TRUE(eventually([&] { return turns.waiting("z") == 4; }));
    happened = true;
    if (c.event) c.event(turns);
    if (c.holder_leaves) holder.reset();
    for (auto& t : waiters)
        t.join();
    for (const auto& reply : replies)
        EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(clock.elapsed(), 0ms);
    EXPECT_TRUE(shell.writes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    AskTurnsThreaded, RefusedWhileWaiting,
    ::testing::Values(
        RefusalCase{"the rope is cut",
                    {},
                    false,
                    false,
                    "not connected to 'Z'",
                    R"({"error":"not connected to 'Z'","ok":false})"},
        RefusalCase{"the rope is cut as the turn comes",
                    {},
                    true,
                    false,
                    "not connected to 'Z'",
                    R"({"error":"not connected to 'Z'","ok":false})"},
        RefusalCase{"the target ends",
                    {},
                    false,
                    false,
                    "no terminal named 'Z'",
                    R"({"error":"no terminal named 'Z'","ok":false})"},
        RefusalCase{"the target is started again by the bridge",
                    [](AskTurns& turns) { turns.start_again("z"); }, false, false, std::nullopt,
                    R"({"error":"'Z' started again while the ask waited; nothing was typed",)"
                    R"("ok":false})"},
        RefusalCase{"the target is started again as the turn comes",
                    [](AskTurns& turns) { turns.start_again("z"); }, true, false, std::nullopt,
                    R"({"error":"'Z' started again while the ask waited; nothing was typed",)"
                    R"("ok":false})"},
        RefusalCase{"the caller hangs up",
                    {},
                    false,
                    true,
                    std::nullopt,
                    R"({"error":"the asking terminal has gone","ok":false})"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The rope is cut while the next ask watches a command the one before left running: it is
// refused, types nothing, and leaves the watch to whoever asks next.
TEST(AskTurnsThreaded, RefusedWhileWatchingABusyTargetLeavesItsWatch) {
    AskTurns turns;
    SteppedClock clock;
    FakeShell shell(clock);
    EXPECT_EQ(wire::encode(ask_in_turn(turns, "z", shell, clock, "Z", "FIRST 1000", {})),
              R"({"ok":true,"result":{"awaitingInput":false,"output":"$ FIRST 1000"}})");
    EXPECT_TRUE(turns.left_working("z"));
    const AskCheck cut_at_20s = [&]() -> std::optional<json> {
        if (clock.elapsed() >= 20s) return wire::error_reply("not connected to 'Z'");
        return std::nullopt;
    };
    EXPECT_EQ(wire::encode(ask_in_turn(turns, "z", shell, clock, "Z", "SECOND 0", cut_at_20s)),
              R"({"error":"not connected to 'Z'","ok":false})");
    EXPECT_EQ(clock.elapsed(), 20040ms);
    EXPECT_EQ(shell.writes().size(), 2u);
    EXPECT_TRUE(turns.left_working("z"));
    // Started again, the target runs nothing of it: the next ask types at once.
    turns.start_again("z");
    EXPECT_FALSE(turns.left_working("z"));
}

// A command that shows nothing for longer than a turn's bound (a build writing to a file, an
// agent thinking without a spinner): an ask that joined while the target was still within the
// bound of the earlier carriage return waits for the command with its own bound and is served,
// even one that joined just before that bound passed.
TEST(AskTurnsThreaded, AnAskThatJoinedWithinTheBoundKeepsItsOwnThreaded) {
    for (const ms joins_at : {ms(60000), ms(290000)}) {
        SCOPED_TRACE(joins_at.count());
        AskTurns turns;
        SteppedClock clock;
        FakeShell shell(clock);
        auto ask = [&](const std::string& prompt) {
            return wire::encode(ask_in_turn(turns, "z", shell, clock, "Z", prompt, {}));
        };
        EXPECT_EQ(ask("FIRST 350"),
                  R"({"ok":true,"result":{"awaitingInput":false,"output":"$ FIRST 350"}})");
        clock.advance(joins_at - clock.elapsed());
        EXPECT_EQ(ask("SECOND 0"), R"({"ok":true,"result":{"awaitingInput":false,)"
                                   R"("output":"$ FIRST 350\nFIRST\n$ SECOND 0\nSECOND\n$"}})");
        const auto writes = shell.writes();
        ASSERT_EQ(writes.size(), 4u);
        EXPECT_GE(writes[2].at, 350040ms);
        EXPECT_EQ(shell.typed_ahead(), 0u);
    }
}

// A prompt after which the screen shows nothing new: the ask gives up (after 8 s without change,
// or 2 s after the carriage return's echo scrolled a full screen) and leaves its watch, as for
// any silent command. Once nothing new has shown for a whole turn's bound from that carriage
// return on, asks are refused saying so, at once, instead of each waiting that bound again; what
// the screen shows next frees the target as before.
TEST(AskTurnsThreaded, ATargetThatShowsNothingAfterAPromptIsRefusedOnceItsBoundHasPassed) {
    struct Case {
        const char* label;
        std::size_t rows;
        std::string history;
        std::string first_reply;
        ms first_ends_at;
        std::string fourth_reply;
    };
    const Case cases[] = {
        {"the screen stays as it was", 0, "",
         R"({"ok":true,"result":{"awaitingInput":false,"output":"$ FIRST 1000"}})", 8040ms,
         R"({"ok":true,"result":{"awaitingInput":false,)"
         R"("output":"$ FIRST 1000\nFIRST\n$ FOURTH 0\nFOURTH\n$"}})"},
        {"a full screen that only scrolls with the carriage return", 3, "one\ntwo\n",
         R"({"ok":true,"result":{"awaitingInput":false,"output":"two\n$ FIRST 1000"}})", 2140ms,
         R"({"ok":true,"result":{"awaitingInput":false,"output":"$ FOURTH 0\nFOURTH\n$"}})"},
    };
    const std::string no_reaction =
        R"J({"error":"'Z' has not reacted to an earlier ask (no change within 300 s)",)J"
        R"("ok":false})";
    EXPECT_EQ(no_reaction_error("Z"),
              "'Z' has not reacted to an earlier ask (no change within 300 s)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AskTurns turns;
        SteppedClock clock;
        FakeShell shell(clock, c.rows, c.history);
        auto ask = [&](const std::string& prompt) {
            return wire::encode(ask_in_turn(turns, "z", shell, clock, "Z", prompt, {}));
        };
        EXPECT_EQ(ask("FIRST 1000"), c.first_reply);
        EXPECT_EQ(clock.elapsed(), c.first_ends_at);
        // The second joined within the bound of the first carriage return and keeps its own;
        // the third joins past that bound and is refused at once.
        for (const char* prompt : {"SECOND 0", "THIRD 0"}) {
            EXPECT_EQ(ask(prompt), no_reaction) << prompt;
            EXPECT_EQ(clock.elapsed(), c.first_ends_at + kMaxTurnWait) << prompt;
        }
        EXPECT_TRUE(turns.left_working("z"));
        // The command ends after all and shows it: the next ask is typed once the prompt is back.
        clock.advance(1001s - clock.elapsed());
        EXPECT_EQ(ask("FOURTH 0"), c.fourth_reply);
        const auto writes = shell.writes();
        ASSERT_EQ(writes.size(), 4u);
        EXPECT_EQ(writes[2].bytes, "FOURTH 0");
        EXPECT_EQ(shell.typed_ahead(), 0u);
    }
}

// A command for a real shell that runs until the test lets it end: it waits to open a FIFO in
// the shell's folder. Silent, or showing that it works (a line and a shell-integration
// "command running" marker, which keeps the ask's watch from taking a pause for its end). The
// answer is typed in two halves, so only the command's output shows it whole.
class HeldCommand {
public:
    explicit HeldCommand(const std::filesystem::path& dir) : m_fifo(dir / "go") {
        EXPECT_EQ(::mkfifo(m_fifo.c_str(), 0600), 0);
    }
    static std::string silent() { return "cat go >/dev/null; echo FIRST-''ANSWER"; }
    static std::string working() {
        return "printf '\\033]133;C\\007working\\n'; cat go >/dev/null; "
               "printf '\\033]133;D\\007'; echo FIRST-''ANSWER";
    }
    // Lets the command end, once its `cat` has opened the FIFO.
    bool release() {
        return eventually([&] {
            const int fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return false;
            ::close(fd);
            return true;
        });
    }

private:
    std::filesystem::path m_fifo;
};

// Z is a real shell; a1..a4 are roped to it and ask it.
class AskTurnsAtRealShell : public ::testing::Test {
protected:
    BridgeWorld w{std::make_shared<FastClock>()};
    HeldCommand held{w.dir.path()};

    void SetUp() override {
        ASSERT_TRUE(w.spawn("z", "Z"));
        for (const char* id : {"a1", "a2", "a3", "a4"}) {
            add_quiet_session(*w.pty, id);
            w.connections->add(id, "z");
        }
    }
    std::future<json> ask_from(const std::string& caller, const std::string& prompt) {
        return std::async(std::launch::async, [this, caller, prompt] {
            return ask_terminal(w.context, caller, "Z", prompt);
        });
    }
    std::string typed_into_z() {
        auto typed = pty_get_scrollback(*w.pty, "z");
        return typed ? typed->get<std::string>() : std::string();
    }
};

// The sleeping command of a peer: the ask before ends after 8 s without change, and the
// queued one types only after the answer and the prompt back.
TEST_F(AskTurnsAtRealShell, ANextAskWaitsOutACommandThatShowedNoChangeThreaded) {
    auto first = ask_from("a1", HeldCommand::silent());
    ASSERT_TRUE(eventually([&] { return w.screen("z").find("cat go") != std::string::npos; }));
    auto second = ask_from("a2", "echo SECOND-ANSWER");
    ASSERT_TRUE(eventually([&] { return w.context.turns->waiting("z") == 2; }));
    EXPECT_EQ(wire::encode(first.get()),
              R"({"ok":true,"result":{"awaitingInput":false,)"
              R"("output":"$ cat go >/dev/null; echo FIRST-''ANSWER"}})");
    EXPECT_EQ(w.screen("z").find("SECOND"), std::string::npos);
    ASSERT_TRUE(held.release());
    EXPECT_EQ(wire::encode(second.get()),
              R"({"ok":true,"result":{"awaitingInput":false,)"
              R"("output":"$ cat go >/dev/null; echo FIRST-''ANSWER\nFIRST-ANSWER\n)"
              R"($ echo SECOND-ANSWER\nSECOND-ANSWER\n$"}})");
}

struct RealRefusal {
    const char* label;
    std::function<void(BridgeWorld&)> event;
    std::string reply;              // of each waiting ask
    bool target_stays;              // the held command goes on, and ends with its answer
    std::string watched_reply = {}; // of the ask that watched, when the target did not stay
};

void PrintTo(const RealRefusal& c, std::ostream* os) {
    *os << c.label;
}

class RefusedAtRealShell : public AskTurnsAtRealShell,
                           public ::testing::WithParamInterface<RealRefusal> {};

// While a1's command works, three asks wait in line; then the event.
TEST_P(RefusedAtRealShell, WaitersAreAnsweredAtOnceAndTypeNothingThreaded) {
    const RealRefusal& c = GetParam();
    auto first = ask_from("a1", HeldCommand::working());
    ASSERT_TRUE(eventually([&] { return w.screen("z").find("\nworking") != std::string::npos; }));
    std::vector<std::future<json>> waiting;
    for (const char* id : {"a2", "a3", "a4"})
        waiting.push_back(ask_from(id, "echo SECOND-ANSWER"));
    ASSERT_TRUE(eventually([&] { return w.context.turns->waiting("z") == 4; }));
    c.event(w);
    for (auto& f : waiting)
        EXPECT_EQ(wire::encode(f.get()), c.reply);
    if (c.target_stays) {
        // Answered while the turn was still held, not when it came.
        EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
        ASSERT_TRUE(held.release());
        const std::string output = first.get()["result"]["output"].get<std::string>();
        EXPECT_TRUE(output.ends_with("\nFIRST-ANSWER\n$")) << output;
    } else {
        EXPECT_EQ(wire::encode(first.get()), c.watched_reply);
    }
    EXPECT_EQ(typed_into_z().find("SECOND"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    AskTurnsThreaded, RefusedAtRealShell,
    ::testing::Values(
        RealRefusal{"the ropes are cut",
                    [](BridgeWorld& w) {
                        for (const char* id : {"a2", "a3", "a4"})
                            w.connections->remove(id, "z");
                    },
                    R"({"error":"not connected to 'Z'","ok":false})", true},
        RealRefusal{"role assign starts the target again",
                    [](BridgeWorld& w) {
                        const json assign = {{"command", "role"},
                                             {"sub", "assign"},
                                             {"recruit", "Z"},
                                             {"none", true},
                                             {"terminalId", "a1"}};
                        EXPECT_EQ(w.reply(assign), R"({"ok":true,"result":{"recruit":"Z"}})");
                        EXPECT_TRUE(eventually([&] { return w.screen("z") != "<gone>"; }));
                    },
                    R"({"error":"'Z' started again while the ask waited; nothing was typed",)"
                    R"("ok":false})",
                    false,
                    R"({"error":"'Z' started again while the ask watched for its answer",)"
                    R"("ok":false})"},
        RealRefusal{"the target ends", [](BridgeWorld& w) { dismiss_terminal(*w.pty, "z"); },
                    R"({"error":"no terminal named 'Z'","ok":false})", false,
                    R"({"error":"'Z' ended while the ask watched for its answer","ok":false})"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The last answer line ("tag…" alone) of a reply's screen.
std::string last_answer(const std::string& output) {
    std::string last;
    std::size_t at = 0;
    for (;;) {
        const std::size_t lf = output.find('\n', at);
        const std::string line = output.substr(at, lf == std::string::npos ? lf : lf - at);
        if (line.rfind("tag", 0) == 0) last = line;
        if (lf == std::string::npos) return last;
        at = lf + 1;
    }
}

// Lines of `text` that hold more than one typed prompt.
std::vector<std::string> mixed_lines(const std::string& text) {
    std::vector<std::string> mixed;
    std::size_t at = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', at);
        const std::string line = text.substr(at, lf == std::string::npos ? lf : lf - at);
        const auto first = line.find("echo tag");
        if (first != std::string::npos && line.find("echo tag", first + 1) != std::string::npos)
            mixed.push_back(line);
        if (lf == std::string::npos) return mixed;
        at = lf + 1;
    }
}

struct MixCase {
    const char* label;
    int terminals;
    int asks;
    bool batch;       // each ask is a batch to Y and Z
    bool page_typing; // the page presses a key into Z meanwhile
};

void PrintTo(const MixCase& c, std::ostream* os) {
    *os << c.label;
}

// One case a test, so each has the whole time limit of its own under a sanitizer.
class ConcurrentAsks : public ::testing::TestWithParam<MixCase> {};

TEST_P(ConcurrentAsks, EachGetsItsOwnAnswerThreaded) {
    const MixCase& c = GetParam();
    {
        SCOPED_TRACE(c.label);
        BridgeWorld w{std::make_shared<FastClock>()};
        ASSERT_TRUE(w.spawn("z", "Z"));
        ASSERT_TRUE(w.spawn("y", "Y"));
        for (int t = 0; t < c.terminals; ++t) {
            const std::string id = "a" + std::to_string(t);
            add_quiet_session(*w.pty, id);
            w.connections->add(id, "z");
            w.connections->add(id, "y");
        }
        // Every reply with the answer it should hold.
        struct Answer {
            json output;
            std::string expected;
        };
        std::mutex mutex;
        std::vector<Answer> answers;
        std::atomic<bool> done{false};
        std::thread page([&] {
            // Ctrl+Q (output on) is taken by the line discipline and changes neither the
            // typed line nor the screen: the page's input goes in at any moment, unqueued.
            while (c.page_typing && !done) {
                (void)pty_write(*w.pty, "z", "\x11");
                std::this_thread::sleep_for(30ms);
            }
        });
        std::vector<std::thread> askers;
        for (int i = 0; i < c.asks; ++i) {
            askers.emplace_back([&, i] {
                const std::string caller = "a" + std::to_string(i % c.terminals);
                const std::string n = std::to_string(i);
                if (!c.batch) {
                    json reply = ask_terminal(w.context, caller, "Z", "echo tagZ-" + n);
                    std::lock_guard lock(mutex);
                    answers.push_back({reply["result"]["output"], "tagZ-" + n});
                    return;
                }
                json body = {{"command", "ask"},
                             {"terminalId", caller},
                             {"batch", {{"Y", "echo tagY-" + n}, {"Z", "echo tagZ-" + n}}}};
                json reply = json::parse(w.reply(body));
                std::lock_guard lock(mutex);
                for (const auto& r : reply["result"]["results"])
                    answers.push_back(
                        {r["output"], "tag" + r["name"].get<std::string>() + "-" + n});
            });
        }
        for (auto& t : askers)
            t.join();
        done = true;
        page.join();

        ASSERT_EQ(answers.size(), static_cast<std::size_t>(c.asks * (c.batch ? 2 : 1)));
        int own = 0;
        for (const auto& a : answers) {
            const bool holds = a.output.is_string() && last_answer(a.output) == a.expected;
            own += holds;
            EXPECT_TRUE(holds) << a.expected << " got " << a.output.dump();
        }
        EXPECT_EQ(own, static_cast<int>(answers.size()));
        for (const char* id : {"z", "y"}) {
            auto typed = pty_get_scrollback(*w.pty, id);
            ASSERT_TRUE(typed);
            EXPECT_EQ(mixed_lines(typed->get<std::string>()), std::vector<std::string>{}) << id;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    AskTurnsThreaded, ConcurrentAsks,
    ::testing::Values(MixCase{"2 askers", 2, 2, false, false},
                      MixCase{"8 askers", 8, 8, false, false},
                      MixCase{"40 asks from 8 terminals", 8, 40, false, false},
                      MixCase{"8 batch asks at two targets", 8, 8, true, false},
                      MixCase{"8 askers while the page types", 8, 8, false, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

} // namespace
} // namespace qv::test
