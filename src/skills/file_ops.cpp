#include <skills/file_ops.hpp>

#include <core/durable_file.hpp>
#include <core/utf8.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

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

private:
    int m_fd;
};

} // namespace

FileText read_file_text(const fs::path& p) {
    FileText out;
    Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int e = errno;
        out.outcome = is_not_found(e) ? FileText::Outcome::Missing : FileText::Outcome::Failed;
        out.error = sys_text(e);
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        out.error = sys_text(errno);
        return out;
    }
    if (S_ISDIR(st.st_mode)) {
        out.error = sys_text(EISDIR);
        return out;
    }
    std::string text;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = sys_text(errno);
            return out;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (!is_valid_utf8(text)) {
        out.error = kNotUtf8;
        return out;
    }
    out.outcome = FileText::Outcome::Read;
    out.text = std::move(text);
    return out;
}

Status replace_file_content(const fs::path& p, std::string_view content) {
    DurableFileOptions options;
    options.follow_final_link = true;
    if (const auto failed = replace_file(p, content, options)) return err(sys_text(failed->code));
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
