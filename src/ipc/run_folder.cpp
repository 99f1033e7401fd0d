#include <ipc/run_folder.hpp>

#include <core/utf8.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

bool exists_following_links(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

bool owned_and_private(const struct stat& st) {
    return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Copies byte for byte into a file only we can touch; no link at `to` is followed.
bool copy_executable(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    ::unlink(to.c_str());
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(to.c_str());
    return ok;
}

std::optional<fs::path> own_executable() {
    std::error_code ec;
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

Status make_private_run_dir(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (ec) return err(ec.message());
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return err(std::strerror(errno));
    struct stat st;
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
    std::string profile = !last.empty() && is_valid_utf8(last) ? last : "debug";
    for (fs::path a = folder;; a = a.parent_path()) {
        fs::path c = a / "cli" / "target" / profile / "quorvane";
        if (exists_following_links(c)) return CliCandidate{c, true};
        if (a == a.parent_path() || a.parent_path().empty()) break;
    }
    return std::nullopt;
}

bool is_trusted_place(const fs::path& file, const fs::path& top) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !owned_and_private(st)) return false;
    for (fs::path d = file.parent_path();; d = d.parent_path()) {
        if (::stat(d.c_str(), &st) != 0 || !owned_and_private(st)) return false;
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
