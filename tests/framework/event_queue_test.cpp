#include <framework/event_frames.hpp>
#include <framework/event_queue.hpp>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// What this program holds from the heap through new, for the tests of the queue's memory.
namespace {
std::atomic<std::size_t> g_heap{0};
}
void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    g_heap += malloc_usable_size(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    g_heap -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace qv {
namespace {

// Frames of a given size stand in for real ones: the queue counts their bytes, nothing more.
QueuedEvent output(const std::string& terminal, std::size_t size, char fill = 'o') {
    return {"pty:output", std::string(size, fill), terminal};
}
QueuedEvent other(const std::string& event, std::size_t size = 10) {
    return {event, std::string(size, 'x'), ""};
}
QueuedEvent event(const std::string& name, std::size_t size = 10) {
    return other(name, size);
}

// What the page gets, event by event: the name, for output and notices the terminal, and with
// `fill` the character an output's frame is made of.
std::vector<std::string> drain_all(EventQueue& q, bool fill = false) {
    std::vector<std::string> got;
    for (bool more = true; more;) {
        auto batch = q.drain(true);
        for (const auto& e : batch.events) {
            std::string seen = e.output_of.empty() ? e.event : e.event + " " + e.output_of;
            if (fill && e.event == EventQueue::kOutputEvent) seen += " " + e.frame.substr(0, 1);
            got.push_back(seen);
        }
        more = batch.more;
    }
    return got;
}

TEST(EventQueue, PastTheBoundOnlyOutputGivesWayOldestFirstWithOneNoticePerTerminal) {
    EventQueue q(10000);
    q.push(other("pty:exit"), false);
    q.push(output("T1", 4000, 'a'), false);
    q.push(other("terminal:status"), false);
    q.push(output("T2", 4000, 'a'), false);
    q.push(output("T1", 4000, 'b'), false); // over: T1's first goes, a notice in its place
    q.push(output("T2", 4000, 'b'), false); // over: T2's first goes
    q.push(output("T1", 4000, 'c'), false); // T1's notice is still queued: goes at once
    q.push(other("note:changed"), false);
    EXPECT_LE(q.held_bytes(), 10000u);
    EXPECT_EQ(q.dropped_bytes(), 12000u);
    EXPECT_EQ(
        drain_all(q, true),
        (std::vector<std::string>{"pty:exit", "pty:dropped T1", "terminal:status", "pty:dropped T2",
                                  "pty:output T1 b", "pty:output T2 b", "note:changed"}));
    EXPECT_EQ(q.bytes(), 0u);
    EXPECT_EQ(q.held_bytes(), 0u);
}

TEST(EventQueue, TheNoticeIsTheEventThePageListensFor) {
    EventQueue q(1500);
    q.push(output("T1", 800), false);
    q.push(output("T1", 800), false);
    auto batch = q.drain(true);
    ASSERT_EQ(batch.events.size(), 2u);
    EXPECT_EQ(batch.events[0].event, "pty:dropped");
    EXPECT_EQ(batch.events[0].frame, event_frame("pty:dropped", {{"terminalId", "T1"}}, nullptr));
    EXPECT_EQ(batch.events[1].frame, std::string(800, 'o'));
}

TEST(EventQueue, NothingButOutputIsEverDropped) {
    // No page fetches for a long while: exits, statuses and replays pile up past the bound.
    EventQueue q(1000);
    for (int i = 0; i < 50; ++i) {
        q.push(other(i % 2 ? "pty:exit" : "pty:replay", 100), false);
        q.push(output("T" + std::to_string(i % 3), 100), false);
    }
    const auto got = drain_all(q);
    EXPECT_EQ(std::count(got.begin(), got.end(), "pty:exit"), 25);
    EXPECT_EQ(std::count(got.begin(), got.end(), "pty:replay"), 25);
    // Every output went, one notice per terminal stands for it.
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const std::string& e) { return e.rfind("pty:output", 0) == 0; }),
              0);
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const std::string& e) { return e.rfind("pty:dropped", 0) == 0; }),
              3);
}

TEST(EventQueue, OutputThatGoesAfterItsNoticeWasFetchedGetsANewNotice) {
    EventQueue q(5000);
    q.push(output("T1", 4000), false);
    q.push(output("T1", 4000), false);
    EXPECT_EQ(drain_all(q), (std::vector<std::string>{"pty:dropped T1", "pty:output T1"}));
    q.push(output("T1", 4000), false);
    q.push(output("T1", 4000), false);
    EXPECT_EQ(drain_all(q), (std::vector<std::string>{"pty:dropped T1", "pty:output T1"}));
}

// The sweep of what gave way keeps counting from where the page's fetches left the queue's
// front: after a fetch, the output that gives way is still the oldest.
TEST(EventQueue, AfterAFetchTheSweepStillLetsTheOldestOutputGiveWay) {
    EventQueue q(1'000'000);
    for (int i = 0; i < 10; ++i)
        q.push(output("T0", 10), false);
    ASSERT_EQ(drain_all(q).size(), 10u);
    for (int i = 0; i < 3000; ++i)
        q.push(output(i % 2 ? "T2" : "T1", 20), false);
    // Most of the small pieces give way at once, enough for the sweep to run.
    q.push(output("T3", 900'000), false);
    // The rest of them give way, then T3's.
    q.push(output("T4", 900'000), false);
    EXPECT_EQ(drain_all(q), (std::vector<std::string>{"pty:dropped T1", "pty:dropped T2",
                                                      "pty:dropped T3", "pty:output T4"}));
    EXPECT_EQ(q.bytes(), 0u);
}

TEST(EventQueue, APageThatNeverFetchesHoldsTheQueueToItsBoundOverMillionsOfPieces) {
    // Four terminals print short lines for a page that has stopped; now and then another event.
    constexpr std::size_t kBound = 1 << 20;
    const std::size_t before = g_heap;
    std::size_t most = 0;
    {
        EventQueue q(kBound);
        for (int i = 0; i < 3'000'000; ++i) {
            if (i % 100'000 == 0) q.push(other("terminal:status"), false);
            q.push(output("terminal-" + std::to_string(i % 4), 40), false);
            if (i % 1000 == 0) most = std::max(most, g_heap - before);
        }
        EXPECT_LE(q.held_bytes(), kBound);
        EXPECT_LE(most, kBound + kBound / 2);
        // The page goes on: its first fetch is answered with the oldest events, and what waits
        // is no more than the bound held.
        auto first = q.drain(true);
        ASSERT_FALSE(first.events.empty());
        EXPECT_EQ(first.events.front().event, "terminal:status");
        std::vector<std::string> got;
        for (const auto& e : first.events)
            got.push_back(e.event);
        for (const auto& e : drain_all(q))
            got.push_back(e.substr(0, e.find(' ')));
        EXPECT_EQ(std::count(got.begin(), got.end(), "terminal:status"), 30);
        EXPECT_EQ(std::count(got.begin(), got.end(), "pty:dropped"), 4);
    }
    EXPECT_EQ(g_heap, before);
}

TEST(EventQueue, AnAnswerToInputGoesAheadOfOtherTerminalsOutputButNeverOfItsOwnOrOfOtherEvents) {
    struct Push {
        QueuedEvent event;
        bool now;
    };
    struct Case {
        const char* name;
        std::vector<Push> pushes;
        std::vector<std::string> got;
    };
    const std::vector<Case> cases = {
        {"a key's echo beside a flood",
         {{output("A", 100), false}, {output("A", 100), false}, {output("B", 10), true}},
         {"pty:output B", "pty:output A", "pty:output A"}},
        {"its own terminal's output queued before it",
         {{output("B", 100), false}, {output("A", 100), false}, {output("B", 10), true}},
         {"pty:output B", "pty:output A", "pty:output B"}},
        {"a replay queued before it",
         {{output("A", 100), false}, {other("pty:replay"), false}, {output("B", 10), true}},
         {"pty:output A", "pty:replay", "pty:output B"}},
        {"an event that is not output, pushed now",
         {{output("A", 100), false}, {other("pty:exit"), true}},
         {"pty:output A", "pty:exit"}},
    };
    for (const auto& c : cases) {
        EventQueue q;
        for (const auto& p : c.pushes)
            q.push(p.event, p.now);
        EXPECT_EQ(drain_all(q), c.got) << c.name;
        EXPECT_EQ(q.bytes(), 0u) << c.name;
        EXPECT_EQ(q.held_bytes(), 0u) << c.name;
    }
    // The second answer of the same terminal comes after the first.
    EventQueue q;
    q.push(output("A", 100), false);
    q.push(output("B", 10, '1'), true);
    q.push(output("B", 10, '2'), true);
    EXPECT_EQ(drain_all(q, true),
              (std::vector<std::string>{"pty:output B 1", "pty:output A o", "pty:output B 2"}));
}

TEST(EventQueue, UnderTheBoundNothingGoes) {
    EventQueue q; // the real bound
    for (int i = 0; i < 16; ++i)
        q.push(output("T" + std::to_string(i), 4 << 20), false); // each terminal's flow ceiling
    EXPECT_EQ(q.dropped_bytes(), 0u);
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
