#pragma once

#include <core/result.hpp>

#include <atomic>
#include <cstdint>
#include <string_view>

namespace qv {

// The master side of one pty and the wake-up descriptor polled beside it. The master closes
// when the last holder (session, reader, writer) lets go; release() wakes every waiter first.
class PtyHandle {
public:
    // Takes ownership of `master_fd` (close-on-exec, non-blocking).
    explicit PtyHandle(int master_fd);
    ~PtyHandle();
    PtyHandle(const PtyHandle&) = delete;
    PtyHandle& operator=(const PtyHandle&) = delete;

    int fd() const { return m_fd; }
    int wake_fd() const { return m_wake; }
    bool valid() const { return m_fd >= 0 && m_wake >= 0; }

    // Readers and writers polling this pty stop; the session is gone.
    void release();
    bool released() const { return m_released.load(); }
    // True for the first caller only: one delayed release per pty, however often it is killed.
    bool arm_close() { return !m_close_armed.exchange(true); }

    // The size the kernel reports to programs in the terminal.
    Status resize(std::uint16_t rows, std::uint16_t cols);

    // Writes all bytes, waiting while the terminal's input is full. Fails with the system's
    // text, or "terminal closed" once released.
    Status write_all(std::string_view bytes);

private:
    int m_fd = -1;
    int m_wake = -1;
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_close_armed{false};
};

} // namespace qv
