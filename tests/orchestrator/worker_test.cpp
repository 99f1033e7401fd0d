// The assistant's worker: one thread besides the caller's, jobs in the order posted, a throwing
// job harmless, and at its end the running job finishes while queued ones are dropped unrun.

#include <orchestrator/worker.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

// A log the jobs write to, and a gate a job can wait at.
struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    bool open = false;

    void add(int n) {
        std::lock_guard lock(mutex);
        ran.push_back(n);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    bool wait_for_count(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return ran.size() >= n; });
    }
    void wait_open() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 60s, [&] { return open; });
    }
    void let_go() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(AssistantWorker, RunsJobsInOrderOnOneOtherThreadPastAThrowingOne) {
    auto log = std::make_shared<Log>();
    AssistantWorker worker;
    ASSERT_TRUE(worker.post([log] { log->add(1); }));
    ASSERT_TRUE(worker.post([] { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(worker.post([log] { log->add(2); }));
    ASSERT_TRUE(worker.post([log] { log->add(3); }));
    ASSERT_TRUE(log->wait_for_count(3));
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->ran, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(log->threads[0], std::this_thread::get_id());
    EXPECT_EQ(log->threads[0], log->threads[1]);
    EXPECT_EQ(log->threads[1], log->threads[2]);
}

TEST(AssistantWorker, AtItsEndTheRunningJobFinishesAndQueuedOnesAreDropped) {
    auto log = std::make_shared<Log>();
    std::weak_ptr<Log> queued_holds;
    {
        AssistantWorker worker;
        ASSERT_TRUE(worker.post([log] {
            log->add(1);
            log->wait_open();
            log->add(2);
        }));
        ASSERT_TRUE(log->wait_for_count(1));
        auto held = std::make_shared<Log>();
        queued_holds = held;
        ASSERT_TRUE(worker.post([log, held] { log->add(99); }));
    }
    log->let_go();
    ASSERT_TRUE(log->wait_for_count(2));
    // The dropped job's captures are released once the worker's thread has moved on.
    for (int i = 0; i < 6000 && !queued_holds.expired(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(queued_holds.expired());
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->ran, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace qv
