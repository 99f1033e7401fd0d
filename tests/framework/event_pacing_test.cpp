#include <framework/event_pacing.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

using std::chrono::milliseconds;

TEST(EventPacing, FirstEventAfterQuietOrALargeBatchGoesAtOnceOthersWaitForTheIntervalEnd) {
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    struct Case {
        milliseconds since_last;
        milliseconds delay;
    } cases[] = {
        {milliseconds(0), milliseconds(100)},  {milliseconds(1), milliseconds(99)},
        {milliseconds(99), milliseconds(1)},   {milliseconds(100), milliseconds(0)},
        {milliseconds(5000), milliseconds(0)}, {milliseconds(-10), milliseconds(0)}, // clock oddity
    };
    for (const auto& c : cases)
        EXPECT_EQ(drain_delay(t0, t0 + c.since_last), c.delay) << c.since_last.count();
    // Never drained: the first batch goes at once.
    EXPECT_EQ(drain_delay({}, t0), milliseconds(0));
    // A flood does not wait: a large batch goes at once, however soon after the last.
    EXPECT_EQ(drain_delay(t0, t0 + milliseconds(1), kEagerBytes - 1), milliseconds(99));
    EXPECT_EQ(drain_delay(t0, t0 + milliseconds(1), kEagerBytes), milliseconds(0));
}

} // namespace
} // namespace qv
