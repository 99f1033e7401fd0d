#include <core/durable_file.hpp>

#include <core/utf8.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinkHops = 40;
// A clash is a leftover, a concurrent writer or a plant; past this many something is wrong.
constexpr unsigned kMaxTempAttempts = 100;

// The suffix of a retry. Drawn at random, not counted up: names that follow a count can be
// planted ahead of the writer, and each plant would cost it one attempt.
unsigned random_attempt() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_int_distribution<unsigned>{1, 999'999'999}(gen);
}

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
            temp_file_name(name, pid, attempt == 0 ? 0 : random_attempt());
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

DurableFileCalls g_calls;

int sync_file(int fd) {
    return g_calls.fsync ? g_calls.fsync(fd) : ::fsync(fd);
}

int rename_file(const char* from, const char* to) {
    return g_calls.rename ? g_calls.rename(from, to) : ::rename(from, to);
}

} // namespace

DurableFileCalls set_durable_file_calls(DurableFileCalls calls) {
    return std::exchange(g_calls, std::move(calls));
}

int write_all_errno(int fd, std::string_view bytes) {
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
        target, [bytes](int fd) { return write_all_errno(fd, bytes); }, options);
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
    while (code == 0 && options.sync && sync_file(fd) != 0) {
        if (errno != EINTR) code = errno;
    }
    if (::close(fd) != 0 && code == 0 && errno != EINTR) code = errno;
    if (code != 0) {
        ::unlink(temp.c_str());
        return failure(Step::Temp, code);
    }
    if (rename_file(temp.c_str(), target.c_str()) != 0) {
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

Result<fs::path> move_aside(const fs::path& file) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string stem = file.stem().native();
    const std::string extension = file.extension().native();
    for (unsigned n = 0; n < kMaxTempAttempts; ++n) {
        const fs::path aside =
            file.parent_path() / (stem + "-unreadable-" + stamp +
                                  (n ? "-" + std::to_string(n) : std::string()) + extension);
        // Never over an earlier copy: that one is the user's too.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return err(std::strerror(errno));
        // A file system without the no-replace rename: look first, then rename.
        std::error_code ec;
        if (fs::exists(fs::symlink_status(aside, ec))) continue;
        fs::rename(file, aside, ec);
        if (ec) return err(ec.message());
        return aside;
    }
    return err(std::strerror(EEXIST));
}

bool keep_unreadable_aside(const fs::path& file, std::string_view then,
                           std::string_view otherwise) {
    const auto aside = move_aside(file);
    if (!aside) {
        std::fprintf(stderr, "quorvane: %s could not be read nor moved aside (%s); %.*s\n",
                     file.c_str(), aside.error().c_str(), static_cast<int>(otherwise.size()),
                     otherwise.data());
        return false;
    }
    std::fprintf(stderr, "quorvane: %s could not be read; kept as %s, %.*s\n", file.c_str(),
                 aside->c_str(), static_cast<int>(then.size()), then.data());
    return true;
}

void log_unreadable(const fs::path& file, std::string_view why, std::string_view then) {
    std::fprintf(stderr, "quorvane: %s could not be read (%.*s); %.*s\n", file.c_str(),
                 static_cast<int>(why.size()), why.data(), static_cast<int>(then.size()),
                 then.data());
}

} // namespace qv
