/*
 * Manages each run's private folder in the temporary folder and the copy of the command-line tool
 * placed in it. A run folder is made with mode 0700 and removed through directory descriptors.
 * Ended runs of the same user are swept by probing each folder's abstract socket for a listener.
 * The tool is located by find_cli_candidate, checked for ownership when it came from the ancestor
 * search, and written into the folder with mode 0700 through replace_file_with.
 */
#include <ipc/run_folder.hpp>

#include <core/durable_file.hpp>
#include <core/utf8.hpp>
#include <ipc/wire.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

bool exists_following_links(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Accepts an owner that is the effective user or root and a mode with neither the group nor the
// other write bit. Read and execute bits do not matter.
bool owned_and_private(const struct stat& st) {
    return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Copies byte for byte into a file only we can touch (replace_file): a link at `to` is
// replaced, never followed, and a terminal starting the tool meanwhile finds the old copy
// or the whole new one.
bool copy_executable(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    // Only a regular file is copied. A folder, device or pipe at the source gives false before the
    // target is touched.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    DurableFileOptions options;
    // The copy gets 0700 whatever the source's mode, so only this user can run or change it.
    options.keep_mode = false;
    options.new_mode = 0700;
    // The run folder lives only as long as this run; a power cut ends both.
    options.sync = false;
    const auto failed = replace_file_with(
        to,
        [in](int out) {
            char buf[65536];
            for (;;) {
                // Reads until end of file, retrying an interrupted read. The lambda reports 0 when
                // done, or the errno of the failing read or write.
                const ssize_t n = ::read(in, buf, sizeof buf);
                if (n == 0) return 0;
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return errno;
                }
                if (int code =
                        write_all_errno(out, std::string_view(buf, static_cast<std::size_t>(n))))
                    return code;
            }
        },
        options);
    ::close(in);
    return !failed;
}

constexpr std::string_view kRunPrefix = "quorvane-";
constexpr std::size_t kRunIdChars = 8;

// Removes the folder `name` in `parent` and what it holds, through descriptors: a link is
// removed, never followed, and a folder swapped for a link meanwhile is not entered.
void remove_folder_at(int parent, const char* name) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        std::string_view entry(e->d_name);
        if (entry == "." || entry == "..") continue;
        // On Linux a plain unlink of a folder fails with EISDIR, which is the cue to empty it
        // recursively. Any other failure leaves that entry in place and the loop goes on; the
        // final rmdir then fails without a report.
        if (::unlinkat(::dirfd(d), e->d_name, 0) != 0 && errno == EISDIR)
            remove_folder_at(::dirfd(d), e->d_name);
    }
    ::closedir(d);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Whether anyone listens on the run's socket. Without blocking: a live run's full queue must
// not hold this start, and counts as live.
bool has_listener(std::string_view run_dir_name) {
    auto addr = wire::abstract_address(run_socket_name(run_dir_name));
    if (!addr) return true;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    // Only a refused connection means nobody listens. A successful connect, a full backlog or any
    // other error counts as live, so a doubtful folder is kept.
    const bool refused =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&addr->addr), addr->len) != 0 &&
        errno == ECONNREFUSED;
    ::close(fd);
    return !refused;
}

std::optional<fs::path> own_executable() {
    std::error_code ec;
    // When this link cannot be read, the search can use only the QUORVANE_CLI_SRC value.
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

} // namespace

fs::path system_temp_dir() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t == '/') return fs::path(t);
    return fs::path("/tmp");
}

bool is_run_dir_name(std::string_view name) {
    // The name is the 9-character prefix plus exactly 8 lowercase hex digits: "quorvane-0a1b2c3d"
    // passes, while uppercase digits or a ninth digit fail.
    if (name.size() != kRunPrefix.size() + kRunIdChars ||
        name.substr(0, kRunPrefix.size()) != kRunPrefix)
        return false;
    for (char c : name.substr(kRunPrefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string run_socket_name(std::string_view run_dir_name) {
    return std::string(run_dir_name) + ".sock";
}

void remove_run_dir(const fs::path& dir) {
    remove_folder_at(AT_FDCWD, dir.c_str());
}

void remove_ended_run_dirs(const fs::path& temp) {
    DIR* d = ::opendir(temp.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        if (!is_run_dir_name(e->d_name)) continue;
        struct stat st;
        // fstatat without following links skips a link that is named like a run folder. Another
        // user's folder is never removed, even when its socket is silent.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || has_listener(e->d_name))
            continue;
        remove_folder_at(::dirfd(d), e->d_name);
    }
    ::closedir(d);
}

Status make_private_run_dir(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (ec) return err(ec.message());
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return err(std::strerror(errno));
    struct stat st;
    // lstat so that a link at the path is judged as a link and refused.
    if (::lstat(dir.c_str(), &st) != 0) return err(std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        return err(dir.string() + ": not a private folder of this user");
    }
    return {};
}

std::optional<CliCandidate> find_cli_candidate(const std::optional<std::string>& cli_src,
                                               const std::optional<fs::path>& program) {
    if (cli_src && exists_following_links(*cli_src)) return CliCandidate{*cli_src, false};
    if (!program || !program->has_parent_path()) return std::nullopt;
    const fs::path folder = program->parent_path();
    if (exists_following_links(folder / "quorvane")) {
        return CliCandidate{folder / "quorvane", false};
    }
    std::string last = folder.filename().string();
    // The folder's last name is the build profile searched for. For a program in
    // /home/u/proj/build/release, the search looks for A/cli/target/release/quorvane from that
    // folder upward. An empty or non-UTF-8 last name uses "debug".
    std::string profile = !last.empty() && is_valid_utf8(last) ? last : "debug";
    for (fs::path a = folder;; a = a.parent_path()) {
        fs::path c = a / "cli" / "target" / profile / "quorvane";
        if (exists_following_links(c)) return CliCandidate{c, true};
        // Stops after the root has been tried, or at the first component of a relative path, whose
        // parent is empty.
        if (a == a.parent_path() || a.parent_path().empty()) break;
    }
    return std::nullopt;
}

bool is_trusted_place(const fs::path& file, const fs::path& top) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !owned_and_private(st)) return false;
    for (fs::path d = file.parent_path();; d = d.parent_path()) {
        if (::stat(d.c_str(), &st) != 0 || !owned_and_private(st)) return false;
        // Checks every folder up to and including `top`, following links. The walk also ends at
        // the root, or at the start of a relative path.
        if (d == top || d == d.parent_path() || d.parent_path().empty()) break;
    }
    return true;
}

std::optional<fs::path> copy_cli_into(const fs::path& run_dir) {
    std::optional<std::string> cli_src;
    if (const char* v = std::getenv("QUORVANE_CLI_SRC")) cli_src = v;
    auto program = own_executable();
    auto found = find_cli_candidate(cli_src, program);
    if (!found) return std::nullopt;
    if (found->from_ancestor_search) {
        // Anything below a folder another user can write could be planted there.
        fs::path top = found->path.parent_path().parent_path().parent_path().parent_path();
        if (!is_trusted_place(found->path, top)) return std::nullopt;
    }
    fs::path to = run_dir / "quorvane";
    if (!copy_executable(found->path, to)) return std::nullopt;
    return to;
}

} // namespace qv
