/*
 * Owns a pty master descriptor and an eventfd used only as a wake-up signal, and closes both on
 * destruction. release() marks the handle released once and signals the eventfd, so any poll that
 * includes wake_fd() returns. write_all writes in a loop; when the non-blocking master refuses
 * more, it polls both descriptors and gives up on release or a descriptor error.
 */
#include <terminal/pty_handle.hpp>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qv {

PtyHandle::PtyHandle(int master_fd)
    : m_fd(master_fd), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PtyHandle::~PtyHandle() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_wake >= 0) ::close(m_wake);
}

void PtyHandle::release() {
    // The exchange lets only the first call signal; later calls return at once.
    if (m_released.exchange(true)) return;
    if (m_wake >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
    }
}

Status PtyHandle::resize(std::uint16_t rows, std::uint16_t cols) {
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = cols;
    if (::ioctl(m_fd, TIOCSWINSZ, &ws) != 0) return err(std::strerror(errno));
    return {};
}

Status PtyHandle::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        if (released()) return err("terminal closed");
        ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return err(std::strerror(errno));
        // The terminal's input is full: wait until it takes more or the session goes.
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_wake, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno != EINTR) return err(std::strerror(errno));
        // The wake-up is checked first, so a released pty fails even if it also became writable.
        if (fds[1].revents & POLLIN) return err("terminal closed");
        if (fds[0].revents & (POLLERR | POLLNVAL)) return err(std::strerror(EIO));
    }
    return {};
}

} // namespace qv
