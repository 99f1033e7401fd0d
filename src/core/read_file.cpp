/*
 * Reads a whole file as UTF-8 text under a byte limit and records in FileText how the read ended.
 * The result is missing, read, or failed with a message, an optional errno code, and flags for a
 * file that is not regular or was fully read but is not valid text. unfit uses those flags to tell
 * a file that is there but unusable from a passing failure. read_utf8_file keeps only the text.
 */
#include <core/read_file.hpp>

#include <core/utf8.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

FileText read_file_text(const std::filesystem::path& file, std::size_t max_bytes, FinalLink links) {
    FileText out;
    auto fail = [&](std::string error) {
        out.error = std::move(error);
        return out;
    };
    auto fail_with = [&](int code) {
        out.code = code;
        return fail(std::strerror(code));
    };
    // O_NONBLOCK keeps the open from blocking on a FIFO or device, which fstat then refuses as not
    // regular.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK |
                                            (links == FinalLink::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) out.outcome = FileText::Outcome::Missing;
        // With O_NOFOLLOW, ELOOP means the last component is a link, which is reported like any
        // other file that is not regular.
        if (e == ELOOP && links == FinalLink::Refuse) {
            out.not_regular = true;
            return fail("not a regular file");
        }
        return fail_with(e);
    }
    struct Closer {
        int fd;
        // Closes the descriptor on every return after a successful open.
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail_with(errno);
    if (S_ISDIR(st.st_mode)) return fail_with(EISDIR);
    if (!S_ISREG(st.st_mode)) {
        out.not_regular = true;
        return fail("not a regular file");
    }
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return fail_with(EFBIG);

    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_with(errno);
        }
        // The size seen at the open does not bind a file that grows meanwhile.
        if (text.size() + static_cast<std::size_t>(n) > max_bytes) return fail_with(EFBIG);
        text.append(buf, static_cast<std::size_t>(n));
    }
    // Set before the UTF-8 check, so invalid text is a failure that unfit counts as unusable.
    out.read_whole = true;
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    out.outcome = FileText::Outcome::Read;
    out.text = std::move(text);
    return out;
}

bool FileText::unfit() const {
    return outcome == Outcome::Failed &&
           (read_whole || not_regular || code == EISDIR || code == ELOOP || code == EFBIG);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& file) {
    FileText read = read_file_text(file);
    if (read.outcome != FileText::Outcome::Read) return std::nullopt;
    return std::move(read.text);
}

} // namespace qv
