#include <skills/file_ops.hpp>

#include <core/utf8.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinkHops = 40;

std::string sys_text(int e) {
    return std::strerror(e);
}

bool is_not_found(int e) {
    return e == ENOENT || e == ENOTDIR;
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closes now, so that a failing close is seen; the descriptor is gone either way.
    int close() {
        const int r = ::close(m_fd);
        m_fd = -1;
        return r;
    }

private:
    int m_fd;
};

} // namespace

Result<fs::path> resolve_final_link(const fs::path& p) {
    fs::path current = p;
    for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
        std::error_code ec;
        const auto st = fs::symlink_status(current, ec);
        if (ec || !fs::is_symlink(st)) return current;
        const fs::path target = fs::read_symlink(current, ec);
        if (ec) return err(ec.message());
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return err(sys_text(ELOOP));
}

Status replace_file_content(const fs::path& p, std::string_view content) {
    auto resolved = resolve_final_link(p);
    if (!resolved) return err(resolved.error());
    const fs::path& target = *resolved;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::path tmp =
        folder / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()));

    struct stat st {};
    const bool existed = ::stat(target.c_str(), &st) == 0;

    // A leftover from an interrupted run would otherwise keep its own mode, or be a link.
    ::unlink(tmp.c_str());
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0) return err(sys_text(errno));
    auto fail = [&](int e) -> Status {
        if (fd.get() >= 0) fd.close();
        ::unlink(tmp.c_str());
        return err(sys_text(e));
    };
    if (existed && S_ISREG(st.st_mode) && ::fchmod(fd.get(), st.st_mode & 07777) != 0)
        return fail(errno);
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (fd.close() != 0) return fail(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
    return {};
}

Status remove_file_at_target(const fs::path& p) {
    auto resolved = resolve_final_link(p);
    if (!resolved) return err(resolved.error());
    if (::unlink(resolved->c_str()) != 0 && !is_not_found(errno)) return err(sys_text(errno));
    return {};
}

Status remove_tree(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (ec) return is_not_found(ec.value()) ? Status{} : Status(err(ec.message()));
    if (!fs::exists(st)) return {};
    // Only a folder (or a link, removed as such) is ours to remove: a plain file that happens
    // to bear a skill's name stays.
    if (!fs::is_directory(st) && !fs::is_symlink(st)) return err(sys_text(ENOTDIR));
    fs::remove_all(p, ec);
    if (ec && !is_not_found(ec.value())) return err(ec.message());
    return {};
}

Status create_folders(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return err(ec.message());
    return {};
}

std::string path_text(const fs::path& p) {
    return to_valid_utf8(p.native());
}

std::string error_item(const fs::path& p, std::string_view error) {
    return path_text(p) + ": " + std::string(error);
}

Status join_errors(const std::vector<std::string>& items) {
    if (items.empty()) return {};
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += "; ";
        text += item;
    }
    return err(std::move(text));
}

} // namespace qv
