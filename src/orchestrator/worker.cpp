#include <orchestrator/worker.hpp>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace qv {

struct AssistantWorker::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool started = false;
    bool stopping = false;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping) break;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // Nothing may leave the thread; the job has answered or lost its caller.
            }
            // Dropped before the lock is taken again: the job may hold the last handle of the
            // worker's owner, whose end takes that lock.
            job = nullptr;
            lock.lock();
        }
        // Dropped unlocked for the same reason.
        std::deque<Job> left = std::move(jobs);
        lock.unlock();
    }
};

AssistantWorker::AssistantWorker() : m_queue(std::make_shared<Queue>()) {}

AssistantWorker::~AssistantWorker() {
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->stopping = true;
    }
    m_queue->wake.notify_all();
}

bool AssistantWorker::post(Job job) {
    std::unique_lock lock(m_queue->mutex);
    if (!m_queue->started) {
        try {
            std::thread([queue = m_queue] {
                try {
                    queue->run();
                } catch (...) {
                    // Only a failing lock gets here: it ends the worker, never the program.
                }
            }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        m_queue->started = true;
    }
    m_queue->jobs.push_back(std::move(job));
    lock.unlock();
    m_queue->wake.notify_one();
    return true;
}

} // namespace qv
