// Asks taking turns at one target: the line itself on a clock the test moves, then many
// asks at real shells at once, with and without the page typing. Threaded.

#include "ipc_fixture.hpp"

#include <ipc/ask.hpp>
#include <ipc/ask_turns.hpp>
#include <terminal/commands.hpp>

#include <gtest/gtest.h>

#include <atomic>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Time that moves only when the test says so, from any thread.
class SteppedClock final : public AskClock {
public:
    time_point now() override { return time_point{} + std::chrono::milliseconds(m_ms.load()); }
    void sleep(std::chrono::milliseconds d) override { m_ms += d.count(); }
    void advance(std::chrono::milliseconds d) { m_ms += d.count(); }

private:
    std::atomic<long long> m_ms{0};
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
    EXPECT_EQ(gone_outcome.load(), static_cast<int>(AskTurns::Wait::CallerGone));
    // Asks that gave up leave the line; the next one's turn comes when the holder is done.
    late.reset();
    gone.reset();
    EXPECT_EQ(turns.waiting("z"), 2u);
    holder.reset();
    EXPECT_EQ(turns.wait(next, clock, clock.now(), {}), AskTurns::Wait::Mine);
    EXPECT_EQ(busy_target_error("Z"), "'Z' is busy answering earlier asks (no turn within 300 s)");
}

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
