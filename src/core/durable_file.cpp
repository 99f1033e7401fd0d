#include <core/durable_file.hpp>

#include <core/utf8.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinkHops = 40;
// A clash is a leftover, a concurrent writer or a plant; past this many something is wrong.
constexpr unsigned kMaxTempAttempts = 100;

std::atomic<unsigned> g_next_attempt{1};

std::optional<DurableWriteFailure> failure(DurableWriteFailure::Step step, int code) {
    return DurableWriteFailure{step, code};
}

// resolve_final_link with the system's error code.
int resolve_code(const fs::path& p, fs::path& out) {
    fs::path current = p;
    for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
        std::error_code ec;
        const auto st = fs::symlink_status(current, ec);
        if (ec || !fs::is_symlink(st)) {
            out = current;
            return 0;
        }
        const fs::path target = fs::read_symlink(current, ec);
        if (ec) return ec.value();
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return ELOOP;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Opens a fresh temporary file beside `target`; its path goes to `temp`. Returns the
// descriptor, or -1 with the code in `code`.
int open_temp(const fs::path& target, const DurableFileOptions& options, fs::path& temp,
              int& code) {
    const std::string name = target.has_filename() ? to_valid_utf8(target.filename().native())
                                                   : std::string(options.fallback_name);
    const fs::path folder = target.parent_path();
    const long pid = static_cast<long>(::getpid());
    for (unsigned attempt = 0; attempt < kMaxTempAttempts;) {
        const std::string temp_name =
            temp_file_name(name, pid, attempt == 0 ? 0 : g_next_attempt.fetch_add(1));
        temp = folder.empty() ? fs::path(temp_name) : folder / temp_name;
        // Exclusive and no-follow: a link planted under this name must not redirect the write.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              options.new_mode);
        if (fd >= 0) return fd;
        if (errno == EINTR) continue;
        if (errno != EEXIST) break;
        // A folder under the name is no leftover of a write: report it as opening it would.
        struct stat st {};
        if (::lstat(temp.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            break;
        }
        ++attempt;
    }
    code = errno;
    return -1;
}

} // namespace

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::optional<DurableWriteFailure> replace_file(const fs::path& target, std::string_view bytes,
                                                const DurableFileOptions& options) {
    return replace_file_with(
        target, [bytes](int fd) { return write_all(fd, bytes); }, options);
}

std::optional<DurableWriteFailure> replace_file_with(const fs::path& given, const FileFiller& fill,
                                                     const DurableFileOptions& options) {
    using Step = DurableWriteFailure::Step;
    fs::path target = given;
    if (options.follow_final_link) {
        if (int code = resolve_code(given, target); code != 0) return failure(Step::Resolve, code);
    }
    struct stat old {};
    const bool keep = options.keep_mode &&
                      (options.follow_final_link ? ::stat(target.c_str(), &old)
                                                 : ::lstat(target.c_str(), &old)) == 0 &&
                      S_ISREG(old.st_mode);

    fs::path temp;
    int code = 0;
    const int fd = open_temp(target, options, temp, code);
    if (fd < 0) return failure(Step::Temp, code);
    if (keep && ::fchmod(fd, old.st_mode & 07777) != 0) code = errno;
    if (code == 0) code = fill(fd);
    // Without the flush the rename can reach the disk before the data, and a power cut
    // leaves an empty or partial target instead of its old content.
    while (code == 0 && options.sync && ::fsync(fd) != 0) {
        if (errno != EINTR) code = errno;
    }
    if (::close(fd) != 0 && code == 0 && errno != EINTR) code = errno;
    if (code != 0) {
        ::unlink(temp.c_str());
        return failure(Step::Temp, code);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        code = errno;
        ::unlink(temp.c_str());
        return failure(Step::Rename, code);
    }
    return std::nullopt;
}

Result<fs::path> resolve_final_link(const fs::path& p) {
    fs::path out;
    if (int code = resolve_code(p, out); code != 0) return err(std::strerror(code));
    return out;
}

std::string temp_file_name(std::string_view name, long pid, unsigned attempt) {
    std::string out = ".";
    out.append(name).append(".tmp-").append(std::to_string(pid));
    if (attempt > 0) out.append("-").append(std::to_string(attempt));
    return out;
}

std::optional<long> temp_file_owner(std::string_view file_name) {
    static constexpr std::string_view kMark = ".tmp-";
    const auto at = file_name.rfind(kMark);
    if (file_name.empty() || file_name[0] != '.' || at == std::string_view::npos || at < 2)
        return std::nullopt;
    std::string_view rest = file_name.substr(at + kMark.size());
    std::string_view pid_text = rest.substr(0, rest.find('-'));
    if (pid_text.size() < rest.size() && !all_digits(rest.substr(pid_text.size() + 1)))
        return std::nullopt;
    if (!all_digits(pid_text) || pid_text.size() > 9) return std::nullopt;
    const long pid = std::stol(std::string(pid_text));
    if (pid <= 0) return std::nullopt; // kill() would address a process group
    return pid;
}

std::size_t remove_stale_temp_files(const fs::path& folder) {
    std::size_t removed = 0;
    const long own = static_cast<long>(::getpid());
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto pid = temp_file_owner(it->path().filename().native());
        // Our own process may be writing it right now; a process we may not signal runs.
        if (!pid || *pid == own || ::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH)
            continue;
        std::error_code st_ec;
        if (fs::is_directory(fs::symlink_status(it->path(), st_ec)) || st_ec) continue;
        if (fs::remove(it->path(), st_ec) && !st_ec) ++removed;
    }
    return removed;
}

} // namespace qv
