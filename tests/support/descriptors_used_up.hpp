#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace qv::test {

// The sanitizers' runtime opens descriptors for its own checks (a pipe for each dynamic type it
// has not checked yet) and reports a failure of the code under test when none is left.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kDescriptorsCanBeUsedUp = false;
#else
inline constexpr bool kDescriptorsCanBeUsedUp = true;
#endif

// While alive, every file descriptor the process may open is in use but `leave_free`, so the
// next opens fail with EMFILE: a passing read failure that chmod cannot make for root. The
// limit is lowered first, so a few hundred opens suffice whatever the machine allows.
class DescriptorsUsedUp {
public:
    explicit DescriptorsUsedUp(unsigned leave_free = 0) {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit low = m_old;
        if (low.rlim_cur > 256) low.rlim_cur = 256;
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            m_fds.push_back(fd);
        }
        for (unsigned i = 0; i < leave_free && !m_fds.empty(); ++i) {
            ::close(m_fds.back());
            m_fds.pop_back();
        }
    }
    ~DescriptorsUsedUp() {
        for (const int fd : m_fds)
            ::close(fd);
        if (m_lowered) ::setrlimit(RLIMIT_NOFILE, &m_old);
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

private:
    rlimit m_old{};
    bool m_lowered = false;
    std::vector<int> m_fds;
};

} // namespace qv::test
