/*
 * Serialises a terminal's input onto one detached thread that drains a FIFO queue through
 * PtyHandle::write_all. enqueue queues an item without waiting and reports a stored earlier
 * failure; write queues an item with a promise and blocks on its future. The destructor only sets
 * stopping and notifies, and the thread, which co-owns Shared, finishes and lets go of the handle.
 */
#include <terminal/pty_writer.hpp>

#include <terminal/pty_handle.hpp>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace qv {

struct PtyWriter::Shared {
    struct Item {
        std::string bytes;
        std::optional<std::promise<Status>> done; // a synchronous write waits on it
    };

    std::shared_ptr<PtyHandle> pty;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Item> queue;
    std::optional<std::string> pending_error;
    bool stopping = false;

    void run() {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex);
                // With stopping set it still takes queued items and breaks only on an empty queue,
                // so writes already accepted are attempted.
                cv.wait(lock, [&] { return stopping || !queue.empty(); });
                if (queue.empty()) break;
                item = std::move(queue.front());
                queue.pop_front();
            }
            // Written outside the lock, so callers are never held up by a full terminal input.
            Status st = pty->write_all(item.bytes);
            if (item.done) {
                item.done->set_value(st);
            } else if (!st.ok()) {
                std::lock_guard lock(mutex);
                // Only the latest unreported failure is kept.
                pending_error = st.error();
            }
        }
        // Whatever is left can never be written: answer the waiters.
        std::lock_guard lock(mutex);
        for (auto& item : queue)
            if (item.done) item.done->set_value(err("terminal closed"));
        queue.clear();
        pty.reset();
    }
};

PtyWriter::PtyWriter(std::shared_ptr<PtyHandle> pty) : m_shared(std::make_shared<Shared>()) {
    m_shared->pty = std::move(pty);
    // The thread keeps the shared part alive; the writer only asks it to stop, so a session
    // is never released waiting for a terminal that does not read.
    std::thread([shared = m_shared] {
        try {
            shared->run();
        } catch (...) {
            std::fprintf(stderr, "quorvane: terminal writer failed\n");
        }
    }).detach();
}

PtyWriter::~PtyWriter() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->cv.notify_all();
}

Status PtyWriter::enqueue(std::string bytes) {
    std::lock_guard lock(m_shared->mutex);
    // Taken and cleared even when these bytes are not queued, so each failure is reported once.
    std::optional<std::string> earlier = std::move(m_shared->pending_error);
    m_shared->pending_error.reset();
    if (!bytes.empty() && !m_shared->stopping) {
        m_shared->queue.push_back({std::move(bytes), std::nullopt});
        m_shared->cv.notify_one();
    }
    if (earlier) return err(*earlier);
    return {};
}

Status PtyWriter::write(std::string_view bytes) {
    std::promise<Status> promise;
    auto result = promise.get_future();
    {
        std::lock_guard lock(m_shared->mutex);
        // Checked under the lock, so nothing is queued after the thread may have seen stopping
        // with an empty queue.
        if (m_shared->stopping) return err("terminal closed");
        if (bytes.empty()) return {};
        m_shared->queue.push_back({std::string(bytes), std::move(promise)});
    }
    m_shared->cv.notify_one();
    // Blocks until the thread sets the promise with write_all's result.
    return result.get();
}

} // namespace qv
