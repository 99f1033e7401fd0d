#pragma once

// The benchmarks' client side of the bridge: one connection per request, like the tool.

#include <ipc/wire.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/resource.h>
#include <unistd.h>

namespace qv::bench {

// A connected socket, or -1 when nobody listens.
inline int connect_to(const std::string& name) {
    auto addr = wire::abstract_address(name);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr->addr), addr->len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `request`, returns the reply line ("" when there was none).
inline std::string round_trip(const std::string& name, std::string_view request) {
    int fd = connect_to(name);
    if (fd < 0) return {};
    (void)wire::send_all(fd, request);
    auto line = wire::read_line(fd, SIZE_MAX);
    ::close(fd);
    return line.bytes;
}

inline double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

inline long max_rss_kb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace qv::bench
