#include <support/recording_emitter.hpp>
#include <terminal/snapshot.hpp>
#include <terminal/status_poller.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using Changes = std::vector<std::pair<std::string, std::string>>;

// Sessions without a process: the poller only reads screens and counters.
class PollerTest : public ::testing::Test {
protected:
    PtyState state;
    StatusTrackers trackers;
    std::chrono::steady_clock::time_point now{};

    void add(const std::string& id, const std::string& screen_bytes = "") {
        auto s = std::make_unique<TerminalSession>();
        s->name = id;
        s->screen = std::make_unique<Screen>(5, 40);
        s->screen->feed(screen_bytes);
        state.lock()->emplace(id, std::move(s));
    }
    void feed(const std::string& id, const std::string& bytes) {
        auto guard = state.lock();
        guard.find(id)->screen->feed(bytes);
    }
    void remove(const std::string& id) { state.lock()->erase(id); }
    TerminalSession& session(const std::string& id) { return *state.lock().find(id); }
    // The changes without their serials (SerialsTellStartsApart checks those).
    Changes cycle(std::chrono::milliseconds step = 300ms) {
        Changes out;
        for (auto& c : serial_cycle(step))
            out.emplace_back(c.terminal_id, c.status);
        return out;
    }
    std::vector<StatusChange> serial_cycle(std::chrono::milliseconds step = 300ms) {
        now += step;
        return status_changes(state, trackers, now);
    }
};

TEST_F(PollerTest, NothingToReportWithoutTerminals) {
    EXPECT_TRUE(cycle().empty());
}

TEST_F(PollerTest, FirstWorkingThenIdleAfterQuietThenNothing) {
    add("a", "compiled");
    EXPECT_EQ(cycle(), (Changes{{"a", "working"}}));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(cycle().empty()) << i;             // 1.5 s of quiet
    EXPECT_EQ(cycle(500ms), (Changes{{"a", "idle"}})); // 2.0 s
    EXPECT_TRUE(cycle().empty());
    feed("a", "\r\nContinue? (y/n)");
    EXPECT_EQ(cycle(), (Changes{{"a", "working"}}));
    EXPECT_EQ(cycle(2s), (Changes{{"a", "awaiting"}}));
}

TEST_F(PollerTest, SpinnerOnlyChangesStayWorking) {
    add("s", "Thinking \xE2\xA0\x8B");
    EXPECT_EQ(cycle(), (Changes{{"s", "working"}}));
    const char* frames[] = {"\xE2\xA0\x99", "\xE2\xA0\xB9", "\xE2\xA0\xB8"};
    for (const char* f : frames) {
        feed("s", std::string("\b") + f);
        EXPECT_TRUE(cycle().empty());
    }
    // The spinner stops: long quiet, yet the last change was only a spinner frame.
    EXPECT_TRUE(cycle(3s).empty());
    EXPECT_TRUE(cycle(3s).empty());
    // A real change followed by quiet is reported again.
    feed("s", "\r\nDone.$ ");
    EXPECT_TRUE(cycle().empty());
    EXPECT_EQ(cycle(2s), (Changes{{"s", "idle"}}));
}

TEST_F(PollerTest, AStillScreenIsNotReadAgainButEveryChangeIs) {
    add("a", "compiled");
    {
        auto guard = state.lock();
        const auto held = snapshot_sessions(guard, [](auto&&...) { return true; });
        ASSERT_EQ(held.size(), 1u);
        EXPECT_FALSE(held[0].has_text);
        EXPECT_EQ(held[0].screen_text, "");
        const auto fresh = snapshot_sessions(guard);
        EXPECT_TRUE(fresh[0].has_text);
        EXPECT_EQ(fresh[0].screen_text, "compiled");
    }
    // Each way the text can change under a tracker that holds it: the screen is fed, resized,
    // or another session takes the id with a screen fed as often.
    const struct {
        const char* name;
        void (*change)(PtyState&);
    } cases[] = {
        {"fed", [](PtyState& s) { s.lock().find("a")->screen->feed("\r\nContinue? (y/n)"); }},
        {"resized", [](PtyState& s) { s.lock().find("a")->screen->resize(5, 4); }},
        {"new session under the id",
         [](PtyState& s) {
             auto guard = s.lock();
             const std::uint64_t changes = guard.find("a")->screen->changes();
             auto next = std::make_unique<TerminalSession>();
             next->serial = guard.find("a")->serial + 1;
             next->screen = std::make_unique<Screen>(5, 40);
             next->screen->feed("Continue? (y/n)");
             while (next->screen->changes() < changes)
                 next->screen->feed(" ");
             (*guard)["a"] = std::move(next);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cycle();
        EXPECT_EQ(cycle(2s).size(), 1u); // idle, or awaiting after the case before
        c.change(state);
        EXPECT_EQ(cycle(), (Changes{{"a", "working"}}));
    }
}

TEST_F(PollerTest, BellWeighsInOneCycle) {
    add("b", "output");
    cycle();
    EXPECT_EQ(cycle(2s), (Changes{{"b", "idle"}}));
    session("b").bell_count = 1;
    EXPECT_EQ(cycle(), (Changes{{"b", "awaiting"}}));
    EXPECT_EQ(cycle(), (Changes{{"b", "idle"}}));
}

TEST_F(PollerTest, MarkerCountsOnlyWhenItChanges) {
    add("m", "Overwrite? (y/n)");
    cycle();
    EXPECT_EQ(cycle(2s), (Changes{{"m", "awaiting"}}));
    session("m").marker_count = 1;
    session("m").last_marker = OscMarker::D;
    EXPECT_EQ(cycle(), (Changes{{"m", "idle"}}));
    EXPECT_EQ(cycle(), (Changes{{"m", "awaiting"}}));
    session("m").marker_count = 2;
    session("m").last_marker = OscMarker::C;
    EXPECT_EQ(cycle(), (Changes{{"m", "working"}}));
}

TEST_F(PollerTest, DoneExactlyOnceAfterTheChangesInTableOrder) {
    add("x");
    add("y");
    add("gone");
    Changes first = cycle();
    ASSERT_EQ(first.size(), 3u);
    // Changes follow the table's own order.
    std::vector<std::string> order;
    for (auto& [id, s] : state.lock().map())
        order.push_back(id);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(first[i].first, order[i]);

    remove("gone");
    feed("x", "a");
    feed("y", "b");
    Changes second = cycle(2s);
    ASSERT_EQ(second.size(), 1u); // x and y stay "working": they changed just now
    EXPECT_EQ(second[0], (std::pair<std::string, std::string>{"gone", "done"}));
    EXPECT_TRUE(cycle().empty());
    add("gone");
    EXPECT_EQ(cycle(), (Changes{{"gone", "working"}}));
}

// A terminal started again under its id between two cycles: its page heard the old process
// end and shows it as done, so the new session's status must be reported even when it is the
// same as the old one's last, and carry the new session's serial.
TEST_F(PollerTest, SerialsTellStartsApart) {
    add("r", "old prompt $ ");
    session("r").serial = 7;
    auto first = serial_cycle();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].serial, 7u);
    EXPECT_EQ(first[0].status, "working");

    remove("r");
    add("r", "new prompt $ ");
    session("r").serial = 8;
    auto second = serial_cycle();
    ASSERT_EQ(second.size(), 1u) << "no done for the replaced session, one change for the new";
    EXPECT_EQ(second[0].terminal_id, "r");
    EXPECT_EQ(second[0].status, "working");
    EXPECT_EQ(second[0].serial, 8u);

    // Gone between cycles: "done" names the session that went.
    remove("r");
    auto third = serial_cycle();
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].status, "done");
    EXPECT_EQ(third[0].serial, 8u);
}

// What the poller reported stays with the session for a page that lists the terminals later.
TEST_F(PollerTest, ReportedStatusIsKeptInTheSession) {
    add("k", "output");
    EXPECT_EQ(session("k").status, "");
    cycle();
    EXPECT_EQ(session("k").status, "working");
    cycle(2s);
    EXPECT_EQ(session("k").status, "idle");
    // A cycle without a change leaves it.
    cycle();
    EXPECT_EQ(session("k").status, "idle");
}

TEST_F(PollerTest, LoopSendsEventsOnInjectedClock) {
    add("e", "text");
    test::RecordingEmitter emitter;
    int cycles = 0;
    PollerClock clock{[&] { return now; },
                      [&](std::chrono::milliseconds d) {
                          EXPECT_EQ(d, 300ms);
                          now += 1s;
                          return ++cycles < 4;
                      }};
    run_status_poller(emitter, state, clock);
    auto events = emitter.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "terminal:status");
    EXPECT_EQ(events[0].payload.dump(), R"({"serial":0,"status":"working","terminalId":"e"})");
    EXPECT_EQ(events[1].payload.dump(), R"({"serial":0,"status":"idle","terminalId":"e"})");
}

} // namespace
} // namespace qv
