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

TEST(InFlightBytes, SharesHoldAtMostThePool) {
    InFlightBytes pool(100);
    {
        InFlightBytes::Share a(pool), b(pool);
        EXPECT_TRUE(a.hold(60));
        EXPECT_TRUE(a.hold(40)); // already held
        EXPECT_FALSE(b.hold(41));
        EXPECT_EQ(b.held(), 0u);
        EXPECT_TRUE(b.hold(40));
        EXPECT_EQ(pool.in_use(), 100u);
    }
    EXPECT_EQ(pool.in_use(), 0u);
}

} // namespace
} // namespace qv::test
