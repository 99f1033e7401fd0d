#include <framework/event_queue.hpp>

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// Frames of a given size stand in for real ones: the queue counts their bytes, nothing more.
QueuedEvent event(const std::string& name, std::size_t size = 10) {
    return {name, std::string(size, 'x')};
}

TEST(EventQueue, OneAnswerHoldsAtLeastOneEventAndAtMostAMegabyte) {
    EventQueue q;
    q.push(event("pty:output", EventQueue::kAnswerBytes + 1), false);
    q.push(event("pty:output", EventQueue::kAnswerBytes / 2), false);
    q.push(event("pty:output", EventQueue::kAnswerBytes / 2), false);
    q.push(event("pty:exit"), false);
    EXPECT_FALSE(q.ready()); // a drain is on its way
    auto first = q.drain(true);
    EXPECT_EQ(first.events.size(), 1u);
    EXPECT_TRUE(first.more);
    auto second = q.drain(true);
    EXPECT_EQ(second.events.size(), 2u);
    auto third = q.drain(true);
    ASSERT_EQ(third.events.size(), 1u);
    EXPECT_EQ(third.events[0].event, "pty:exit");
    EXPECT_FALSE(third.more);
    // Without a fetch waiting nothing is taken, and the next fetch finds the event ready.
    q.push(event("pty:exit"), false);
    EXPECT_TRUE(q.drain(false).events.empty());
    EXPECT_TRUE(q.ready());
}

TEST(EventQueue, TheFirstEventAfterQuietDrainsAtOnceWhatFollowsWaitsForTheInterval) {
    EventQueue q;
    EXPECT_EQ(q.push(event("a"), false), std::chrono::milliseconds(0));
    EXPECT_EQ(q.push(event("b"), false), std::nullopt); // the drain on its way takes it
    q.drain(true);
    auto delayed = q.push(event("c"), false);
    ASSERT_TRUE(delayed);
    EXPECT_GT(delayed->count(), 0);
    EXPECT_EQ(q.push(event("d"), false), std::nullopt);
    // An answer to the user's input does not wait beside the delayed drain.
    EXPECT_EQ(q.push(event("e"), true), std::chrono::milliseconds(0));
}

} // namespace
} // namespace qv
