// The bound of OutputFlow on a manual clock: how far a page may fall behind follows how fast it
// has lately acknowledged.
#include <terminal/output_flow.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ManualClock {
public:
    FlowClock clock() {
        return [this] { return Clock::time_point(Clock::duration(m_ticks.load())); };
    }
    void advance(Clock::duration d) { m_ticks += d.count(); }

private:
    std::atomic<Clock::rep> m_ticks{Clock::duration(1h).count()};
};

constexpr std::uint64_t kWrite = 64u << 10; // what the page writes at a time

// The bound's rules at a target of a tenth of a second, which the figures below are in step
// with; the default target is shorter.
FlowLimits tenth() {
    FlowLimits limits;
    limits.target = 100ms;
    return limits;
}

// A page that drains `rate` units a second for `span`, acknowledging `write` units at a time,
// while the reader keeps one more write waiting for it; at the end it catches up.
void drain(OutputFlow& flow, ManualClock& clock, double rate, std::chrono::milliseconds span,
           std::uint64_t write = kWrite) {
    const auto step = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(write) / rate));
    const std::string piece(write, 'y');
    flow.sent(piece);
    for (Clock::duration t{}; t < span; t += step) {
        flow.sent(piece);
        clock.advance(step);
        flow.acknowledge(write);
    }
    clock.advance(step);
    flow.acknowledge(write);
}

// A page that has just become the consumer.
void attach(OutputFlow& flow) {
    flow.sent(std::string(100, 'x'));
    flow.acknowledge(0);
}

// The reader is held back exactly beyond the bound: `bound` units owed is room, one more is not.
void expect_held_beyond(OutputFlow& flow, std::uint64_t bound) {
    flow.sent(std::string(bound, 'z'));
    EXPECT_FALSE(flow.must_wait());
    flow.sent("z");
    EXPECT_TRUE(flow.must_wait());
    flow.acknowledge(bound + 1);
}

TEST(OutputFlowBound, IsATenthOfASecondOfThePagesRateWithinFloorAndCeiling) {
    const FlowLimits limits = tenth();
    const struct {
        const char* name;
        double rate; // units a second the page drains
        std::uint64_t write;
        std::uint64_t low, high;
    } cases[] = {
        // 100 ms of a page draining 64 Mi units a second is more than the ceiling.
        {"very fast", 64e6, kWrite, limits.ceiling, limits.ceiling},
        {"fast", 20e6, kWrite, 1'900'000, 2'100'000},
        {"slow", 4e6, kWrite, 380'000, 420'000},
        {"very slow", 1e6, 16u << 10, 95'000, 105'000},
        // Below the floor the reader's next piece could not reach the page before it ran dry.
        {"crawling", 2e5, 8u << 10, limits.floor, limits.floor},
        // How much the page takes at a time matters only where a write is more than a third of
        // that: a page that draws more than it parses, taking a frame's worth at a time, is
        // allowed three writes.
        {"slow, a frame's worth per write", 4e6, 256u << 10, 3 * (256u << 10) - 1000,
         3 * (256u << 10) + 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        OutputFlow flow(limits, clock.clock());
        attach(flow);
        drain(flow, clock, c.rate, 3s, c.write);
        const std::uint64_t bound = flow.bound();
        EXPECT_GE(bound, c.low);
        EXPECT_LE(bound, c.high);
        expect_held_beyond(flow, bound);
    }
}

TEST(OutputFlowBound, StartsModerateAndFollowsAPageThatSlowsDown) {
    const FlowLimits limits = tenth();
    ManualClock clock;
    OutputFlow flow(limits, clock.clock());
    EXPECT_EQ(flow.bound(), limits.initial);
    attach(flow);
    // Too little seen to know the page's rate: a fast start does not raise the bound yet.
    drain(flow, clock, 64e6, limits.target / 2);
    EXPECT_EQ(flow.bound(), limits.initial);
    drain(flow, clock, 64e6, 1s);
    EXPECT_EQ(flow.bound(), limits.ceiling);
    // The page slows to a tenth (a resize, a busy machine): within a few seconds the backlog
    // it may hold is a tenth too.
    drain(flow, clock, 4e6, 3s);
    EXPECT_GE(flow.bound(), 380'000u);
    EXPECT_LE(flow.bound(), 440'000u);
}

TEST(OutputFlowBound, IdleTimeAndTrickleOutputLeaveTheMeasuredRateAlone) {
    const FlowLimits limits = tenth();
    ManualClock clock;
    OutputFlow flow(limits, clock.clock());
    attach(flow);
    drain(flow, clock, 4e6, 2s);
    const std::uint64_t known = flow.bound();
    ASSERT_GE(known, 380'000u);
    // The flood's rest, acknowledged late together (the page waits for company below a
    // threshold); a minute of nothing; then a status line redrawn ten times a second, which the
    // page acknowledges every half second. None of it is time the page spent draining.
    flow.sent(std::string(5000, 'y'));
    clock.advance(500ms);
    flow.acknowledge(5000);
    clock.advance(60s);
    // Each acknowledgement finds the newest line still on its way.
    for (int i = 0; i < 100; ++i) {
        flow.sent(std::string(120, 's'));
        clock.advance(100ms);
        if (i % 5 == 4) flow.acknowledge(i == 4 ? 480 : 600);
    }
    EXPECT_EQ(flow.bound(), known);
    // The next flood, on a page that has become faster, is followed.
    drain(flow, clock, 20e6, 2s);
    EXPECT_GE(flow.bound(), 1'900'000u);
}

// A page that spends its frames drawing: once a frame it parses, in writes of up to `write`,
// the output sent two frames before (one frame on its way, one waiting for the drawing to end),
// and the reader then fills the bound again. It starts with the bound owed in two such batches.
// Returns the units parsed over the last second.
std::uint64_t draw_frames(OutputFlow& flow, ManualClock& clock, std::uint64_t write,
                          std::chrono::milliseconds span) {
    constexpr auto kFrame = 70ms;
    const std::uint64_t half = flow.bound() / 2;
    std::deque<std::uint64_t> on_the_way{half, half};
    flow.sent(std::string(2 * half, 'f'));
    std::uint64_t owed = 2 * half;
    std::uint64_t parsed = 0;
    for (auto t = 0ms; t < span; t += kFrame) {
        auto left = kFrame;
        for (std::uint64_t batch = on_the_way.front(); batch > 0;) {
            const std::uint64_t piece = std::min(batch, write);
            clock.advance(1ms);
            left -= 1ms;
            flow.acknowledge(piece);
            batch -= piece;
            owed -= piece;
            if (t >= span - 1s) parsed += piece;
        }
        on_the_way.pop_front();
        const std::uint64_t bound = flow.bound();
        const std::uint64_t room = bound > owed ? bound - owed : 0;
        flow.sent(std::string(room, 'f'));
        owed += room;
        on_the_way.push_back(room);
        clock.advance(left);
    }
    return parsed;
}

TEST(OutputFlowBound, APageThatDrawsEveryFrameIsNotHeldToTheFloor) {
    constexpr std::uint64_t kPiece = 96u << 10; // about 6 ms of parsing a full-screen program
    ManualClock clock;
    OutputFlow flow({}, clock.clock());
    attach(flow);
    const std::uint64_t parsed = draw_frames(flow, clock, kPiece, 10s);
    // About three of its writes, so it parses more than one a frame: 100 ms of the rate it
    // shows through a bound that takes two frames to come back would shrink with every frame.
    EXPECT_GE(flow.bound(), 2 * kPiece);
    EXPECT_LE(flow.bound(), 3 * kPiece + 1024);
    EXPECT_GE(parsed, 14 * kPiece);
}

TEST(OutputFlowBound, CountsWhatTheReaderHoldsUnsent) {
    OutputFlow flow(FlowLimits::fixed(1000, 10s));
    attach(flow);
    flow.sent(std::string(900, 'x'));
    EXPECT_FALSE(flow.must_wait(100));
    EXPECT_TRUE(flow.must_wait(101));
    flow.acknowledge(1);
    EXPECT_FALSE(flow.must_wait(101));
}

TEST(OutputFlowBound, ANewConsumerStartsAgainFromTheInitialBound) {
    const FlowLimits limits = tenth();
    const struct {
        const char* name;
        void (*leave)(OutputFlow&, ManualClock&);
    } cases[] = {
        {"page loaded again", [](OutputFlow& f, ManualClock&) { f.drop_consumer(); }},
        {"page silent past the stall time-out",
         [](OutputFlow& f, ManualClock& clock) {
             // The reader is paused behind a page that stops acknowledging.
             f.sent(std::string(f.bound() + 1, 'x'));
             ASSERT_TRUE(f.must_wait());
             std::atomic<bool> resumed{false};
             std::thread reader([&] {
                 EXPECT_TRUE(f.wait_for_room([] { return false; }));
                 resumed = true;
             });
             while (!f.paused())
                 std::this_thread::yield();
             clock.advance(FlowLimits{}.stall_timeout + 1ms);
             reader.join();
             EXPECT_TRUE(resumed);
             EXPECT_FALSE(f.must_wait()) << "runs free until the page acknowledges again";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        OutputFlow flow(limits, clock.clock());
        attach(flow);
        drain(flow, clock, 64e6, 2s);
        ASSERT_EQ(flow.bound(), limits.ceiling);
        c.leave(flow, clock);
        // The next acknowledgement makes a consumer, with everything sent so far counted as seen.
        flow.acknowledge(0);
        EXPECT_FALSE(flow.must_wait());
        EXPECT_EQ(flow.bound(), limits.initial);
        expect_held_beyond(flow, limits.initial);
    }
}

TEST(OutputFlowBound, ThreadedReaderWaitsForAnEighthOfTheBoundAndForRelease) {
    const struct {
        const char* name;
        std::uint64_t bound;
        std::uint64_t resume; // the most owed at which reading goes on
    } cases[] = {
        {"large: an eighth", 1u << 20, (1u << 20) - (1u << 17)},
        {"small: a batch the event queue sends at once", 80u << 10, (80u << 10) - (16u << 10)},
        {"tiny: a quarter", 1000, 750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        OutputFlow flow(FlowLimits::fixed(c.bound, 10s), clock.clock());
        attach(flow);
        flow.sent(std::string(c.bound + 1, 'x'));
        std::atomic<int> resumed{0};
        std::thread reader([&] {
            EXPECT_TRUE(flow.wait_for_room([] { return false; }));
            ++resumed;
            flow.sent(std::string(c.bound + 1, 'x'));
            EXPECT_TRUE(flow.wait_for_room([] { return false; }));
            ++resumed;
        });
        while (!flow.paused())
            std::this_thread::yield();
        flow.acknowledge(c.bound - c.resume); // one more owed than the resume point
        EXPECT_EQ(resumed.load(), 0);
        flow.acknowledge(1);
        while (resumed.load() < 1)
            std::this_thread::yield();
        while (!flow.paused())
            std::this_thread::yield();
        flow.release(); // the terminal is ending: read what is left to the end
        reader.join();
        EXPECT_EQ(resumed.load(), 2);
        EXPECT_FALSE(flow.must_wait());
    }
}

TEST(OutputFlowInput, OutputAnswersInputOnlyWithinTheWindowAfterIt) {
    ManualClock clock;
    OutputFlow flow({}, clock.clock());
    EXPECT_FALSE(flow.answers_input()); // no input yet
    flow.note_input();
    EXPECT_TRUE(flow.answers_input());
    clock.advance(kAnswerWindow - 1ms);
    EXPECT_TRUE(flow.answers_input());
    clock.advance(1ms);
    EXPECT_FALSE(flow.answers_input());
    flow.note_input(); // every key opens the window again
    clock.advance(kAnswerWindow / 2);
    EXPECT_TRUE(flow.answers_input());
}

} // namespace
} // namespace qv
