// A reply's time-out counts the time in which its reader took nothing, not the time the whole
// reply takes: a reader taking 8 KiB a second was cut off mid-reply although it never stopped.

#include <ipc/wire.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Every look at the time finds a second more gone: a writer that waits for its reader more
// than a few times per bound outlives a bound counted for the whole write.
struct SecondPerLook {
    using time_point = std::chrono::steady_clock::time_point;
    static inline std::atomic<long> looks{0};
    static time_point now() { return time_point{} + std::chrono::seconds(++looks); }
};

TEST(SlowReader, AReaderThatKeepsTakingGetsTheWholeReply) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // A small queue: the writer waits for the reader hundreds of times.
    const int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string reply(std::size_t{2} << 20, 'r');
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fds[1], buf, sizeof buf, 0)) > 0;) {
            got.append(buf, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(100us);
        }
    });
    // 20 looks at the time without progress would be 20 s: the reader never makes it wait that
    // long between two pieces, while the whole reply takes far more looks.
    const long looks_before = SecondPerLook::looks;
    EXPECT_EQ(wire::send_all<SecondPerLook>(fds[0], reply, 20s), 0);
    ::shutdown(fds[0], SHUT_WR);
    reader.join();
    EXPECT_EQ(got.size(), reply.size());
    EXPECT_GT(SecondPerLook::looks - looks_before, 20);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(SlowReader, AReaderThatTakesNothingIsGivenUpOn) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const std::string reply(std::size_t{4} << 20, 'r');
    EXPECT_EQ(wire::send_all<SecondPerLook>(fds[0], reply, 2s), ETIMEDOUT);
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace qv::test
