// Who is let in, refused or pushed out when connections arrive faster than their lines are
// read, and what one terminal may hold.

#include <ipc/connection_gate.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qv::test {
namespace {

constexpr int kRefused = -1;
constexpr int kNone = -2;

struct GateCase {
    const char* label;
    std::size_t total;
    std::size_t per_process;
    std::vector<pid_t> arrivals;
    // Per arrival: kRefused, kNone, or the index of the earlier arrival it pushed out.
    std::vector<int> outcome;
};

TEST(ConnectionGate, ArrivalsAreAdmittedRefusedOrPushOutTheRightOne) {
    const GateCase cases[] = {
        {"room for all", 4, 4, {1, 2, 1}, {kNone, kNone, kNone}},
        {"a process at its share is refused", 8, 2, {1, 1, 2, 1}, {kNone, kNone, kNone, kRefused}},
        {"past the total the process holding the most loses its oldest",
         3,
         3,
         {1, 2, 2, 3},
         {kNone, kNone, kNone, 1}},
        {"among equals the oldest goes", 3, 3, {1, 2, 3, 4}, {kNone, kNone, kNone, 0}},
        {"a flooding process pushes out only its own",
         3,
         3,
         {1, 2, 2, 2, 2},
         {kNone, kNone, kNone, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        IpcLimits limits;
        limits.unidentified = c.total;
        limits.unidentified_per_process = c.per_process;
        ConnectionGate gate(limits);
        std::vector<std::shared_ptr<ConnectionGate::Unidentified>> arrived;
        std::vector<bool> pushed_before;
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            // No socket: shutdown of -1 fails harmlessly.
            auto a = gate.arrive(-1, c.arrivals[i]);
            int outcome = a ? kNone : kRefused;
            for (std::size_t j = 0; j < arrived.size(); ++j) {
                if (arrived[j] && arrived[j]->pushed_out && !pushed_before[j]) {
                    outcome = static_cast<int>(j);
                    pushed_before[j] = true;
                }
            }
            EXPECT_EQ(outcome, c.outcome[i]) << "arrival " << i;
            arrived.push_back(a);
            pushed_before.push_back(false);
        }
    }
}

TEST(ConnectionGate, ALineReadGivesItsPlaceBack) {
    IpcLimits limits;
    limits.unidentified = 1;
    limits.unidentified_per_process = 1;
    ConnectionGate gate(limits);
    auto first = gate.arrive(-1, 7);
    ASSERT_TRUE(first);
    EXPECT_FALSE(gate.arrive(-1, 7));
    gate.read_done(*first);
    gate.read_done(*first); // twice is harmless
    auto second = gate.arrive(-1, 7);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->pushed_out);
}

TEST(ConnectionGate, EachTerminalHoldsItsShare) {
    IpcLimits limits;
    limits.per_terminal = 2;
    ConnectionGate gate(limits);
    EXPECT_TRUE(gate.enter_terminal("a"));
    EXPECT_TRUE(gate.enter_terminal("a"));
    EXPECT_FALSE(gate.enter_terminal("a"));
    EXPECT_TRUE(gate.enter_terminal("b"));
    gate.leave_terminal("a");
    EXPECT_TRUE(gate.enter_terminal("a"));
}

TEST(InFlightBytes, SharesHoldAtMostThePoolAndTheirTerminalsPart) {
    // Pool 100, 40 per terminal; the last 20 only for shares of at most 5.
    InFlightBytes pool({100, 40, 20, 5});
    {
        InFlightBytes::Share a(pool), b(pool), c(pool), d(pool);
        EXPECT_TRUE(a.hold(60)); // not yet any terminal's: the pool alone bounds it
        EXPECT_TRUE(a.hold(30)); // less gives back
        EXPECT_EQ(pool.in_use(), 30u);
        EXPECT_TRUE(a.belong_to("x"));
        EXPECT_FALSE(a.hold(41)); // past x's part
        EXPECT_EQ(a.held(), 30u);
        EXPECT_TRUE(a.hold(40));
        EXPECT_TRUE(a.hold(30));
        EXPECT_TRUE(b.hold(20));
        EXPECT_FALSE(b.belong_to("x")); // 30 + 20 > 40
        EXPECT_TRUE(b.belong_to("y"));
        EXPECT_EQ(pool.in_use_by("x"), 30u);
        EXPECT_EQ(pool.in_use_by("y"), 20u);
        EXPECT_TRUE(c.hold(30));  // 80 in use: the reserve starts here
        EXPECT_FALSE(d.hold(6));  // a large share never takes the reserve
        EXPECT_TRUE(d.hold(5));   // a small one does
        EXPECT_FALSE(b.hold(35)); // within y's part, but the pool is out
        b.hold_anyway(40);        // already in memory: counted past the limits
        EXPECT_EQ(pool.in_use(), 105u);
        EXPECT_EQ(pool.in_use_by("y"), 40u);
        EXPECT_FALSE(c.hold(31));
    }
    EXPECT_EQ(pool.in_use(), 0u);
    EXPECT_EQ(pool.in_use_by("x"), 0u);
    EXPECT_EQ(pool.in_use_by("y"), 0u);
}

// A 40 MiB note could not be read while its terminal had a small ask in flight: what is larger
// than a terminal's part is served one at a time beside that terminal's small requests, never
// two at once.
TEST(InFlightBytes, OneShareAtATimeHoldsPastItsTerminalsPart) {
    // Pool 100, 20 per terminal; the last 10 only for shares of at most 5.
    InFlightBytes pool({100, 20, 10, 5});
    InFlightBytes::Share ask(pool), read(pool), other(pool), stranger(pool);
    ASSERT_TRUE(ask.belong_to("x"));
    ASSERT_TRUE(read.belong_to("x"));
    ASSERT_TRUE(other.belong_to("x"));
    ASSERT_TRUE(stranger.belong_to("y"));
    EXPECT_TRUE(ask.hold(2));
    EXPECT_TRUE(other.hold(18));       // x's part is full
    EXPECT_FALSE(read.hold_alone(10)); // no larger than a part: it waits for room in it
    EXPECT_TRUE(other.hold(0));
    EXPECT_FALSE(read.hold(50));      // past x's part
    EXPECT_TRUE(read.hold_alone(50)); // beside the ask
    EXPECT_EQ(pool.in_use_by("x"), 52u);
    EXPECT_FALSE(other.hold_alone(30)); // one at a time
    EXPECT_TRUE(stranger.hold_alone(30));
    EXPECT_FALSE(read.hold_alone(91)); // the pool still bounds it
    EXPECT_TRUE(read.hold(1));         // let go: the next may
    EXPECT_TRUE(other.hold_alone(30));
    EXPECT_EQ(pool.in_use_by("x"), 33u);
    EXPECT_FALSE(ask.hold_alone(30));
}

} // namespace
} // namespace qv::test
