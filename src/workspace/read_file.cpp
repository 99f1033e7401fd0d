/*
 * Reads a whole regular file through POSIX calls and refuses anything else. The second function
 * also rejects content that is not valid UTF-8.
 */
#include <workspace/read_file.hpp>

#include <core/utf8.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

std::optional<std::string> read_regular_file(const std::filesystem::path& file) {
    // Non-blocking open, so a FIFO named like a note cannot stall the start-up scan.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    // The size from fstat only sets the reserve. The loop reads until end of file, so a file that
    // grows or shrinks meanwhile is still read to its end.
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than taken as a failure.
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& file) {
    auto content = read_regular_file(file);
    if (!content || !is_valid_utf8(*content)) return std::nullopt;
    return content;
}

} // namespace qv
