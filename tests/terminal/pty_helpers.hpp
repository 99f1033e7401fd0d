/*
 * Test helpers for the pty tests. RecordingSink gathers what a terminal's reader reports: output
 * chunks are appended and end-of-output calls are counted under one mutex, and its condition
 * variable wakes the wait_for_* calls. Its callback holds a shared_ptr to the recorder, so the
 * recorder must already be owned by a std::shared_ptr before sink() is called, and it lives as
 * long as any reader keeps the callback. eventually polls a predicate every 5 ms. write_script
 * writes an executable /bin/sh script, and has_session looks an id up under the state's lock.
 */
#pragma once

#include <terminal/pty_state.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qv::test {

// Keeps what a terminal's reader hands its sink. Thread-safe.
// Make it shared: a reader may outlive the test's own handle.
class RecordingSink : public std::enable_shared_from_this<RecordingSink> {
public:
    // shared_from_this throws std::bad_weak_ptr unless a std::shared_ptr already owns this object.
    OutputSink sink() {
        return
            [self = shared_from_this()](const std::string&, const std::optional<std::string>& chunk,
                                        const OutputFacts&) {
                auto* me = self.get();
                std::lock_guard lock(me->m_mutex);
                auto& m_text = me->m_text;
                auto& m_chunks = me->m_chunks;
                auto& m_ends = me->m_ends;
                auto& m_cv = me->m_cv;
                // A present chunk is output and is appended. An absent chunk means output has
                // ended, and it is counted so a test can check the end came exactly once.
                if (chunk) {
                    m_text += *chunk;
                    ++m_chunks;
                } else {
                    ++m_ends;
                }
                // Every event wakes all waiters, and each one re-checks its own predicate under
                // the same lock.
                m_cv.notify_all();
            };
    }
    std::string text() const {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    int ends() const {
        std::lock_guard lock(m_mutex);
        return m_ends;
    }
    bool wait_for_text(const std::string& needle,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        // The predicate form skips spurious wakeups. It returns false only if the needle is still
        // missing when the timeout runs out.
        return m_cv.wait_for(lock, timeout,
                             [&] { return m_text.find(needle) != std::string::npos; });
    }
    bool wait_for_end(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_ends > 0; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_text;
    int m_chunks = 0;
    int m_ends = 0;
};

// Polls `pred` until it holds or the time is up.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more check after the deadline, so a condition that became true during the last sleep
    // still counts.
    return pred();
}

// An executable shell script, to stand in for the user's shell.
inline std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name,
                                          const std::string& body) {
    auto path = dir / name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its permissions change.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    // This replaces the permissions with read, write and execute for the owner only, which lets
    // the script be run.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

inline bool has_session(PtyState& state, const std::string& id) {
    auto guard = state.lock();
    return guard.find(id) != nullptr;
}

} // namespace qv::test
