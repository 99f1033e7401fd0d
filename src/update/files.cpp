/*
 * Implements the shared file helpers on POSIX calls: errno messages, the decimal-name test,
 * complete writes, private temporary files, folder syncs and the folder lock.
 */
#include <update/files.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qv::update {

namespace fs = std::filesystem;

std::string errno_text(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

bool is_decimal(std::string_view s) {
    // "0" and "10" pass, "04" and "" fail, so each number has exactly one accepted spelling.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos &&
           (s.size() == 1 || s[0] != '0');
}

bool wrote_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, which keeps the loop from spinning.
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

Result<std::pair<int, fs::path>> temp_in(const fs::path& folder, const std::string& name) {
    std::string tmpl = (folder / name).string();
    // mkostemp fills the X's in `tmpl` in place, so the returned path is the file's real name;
    // O_CLOEXEC keeps the descriptor out of child processes.
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return err(errno_text("cannot write in", folder));
    return std::pair<int, fs::path>{fd, fs::path(tmpl)};
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is left unsynced, without an error.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

Result<FolderLock> FolderLock::take(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return err(errno_text("cannot open", folder));
    // Blocks until the lock is free; only an interrupted wait is retried.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        std::string e = errno_text("cannot lock", folder);
        ::close(fd);
        return err(e);
    }
    return FolderLock(fd);
}

FolderLock::~FolderLock() {
    if (m_fd >= 0) ::close(m_fd); // drops the lock
}

} // namespace qv::update
