#include <update/recovery.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qv::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordHead = "quorvane-install 1";
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr std::string_view kDownloadPrefix = ".update-";
// What mkostemp puts in place of its six X's.
constexpr std::size_t kRandomChars = 6;
// Earlier builds named staged files and downloads without their process; such a file is a
// leftover once nothing has touched it for this long.
constexpr std::time_t kLegacyAgeSeconds = 24 * 60 * 60;

std::string errno_text(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

bool is_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_random_part(std::string_view s) {
    if (s.size() != kRandomChars) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

std::optional<long> pid_of(std::string_view digits) {
    if (!is_digits(digits) || digits.size() > 9) return std::nullopt;
    long pid = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (pid <= 0) return std::nullopt; // kill() would address a process group
    return pid;
}

bool plain_name(std::string_view s) {
    return !s.empty() && s != "." && s != ".." &&
           s.find_first_of(std::string_view("/\t\n\0", 4)) == std::string_view::npos;
}

// Whose file a name is: the pid in "<pid>-<rest>", with `rest_ok` judging the rest.
template <class Check> std::optional<long> owner_in(std::string_view tail, Check rest_ok) {
    auto dash = tail.find('-');
    if (dash == std::string_view::npos || !rest_ok(tail.substr(dash + 1))) return std::nullopt;
    return pid_of(tail.substr(0, dash));
}

struct Leftover {
    std::optional<long> pid; // none: a name of the earlier form, without its process
};

// Staged, backup and download names (of either form); nothing for any other name.
std::optional<Leftover> leftover_of(std::string_view name) {
    if (name.size() < 2 || name[0] != '.') return std::nullopt;
    if (name.substr(0, kDownloadPrefix.size()) == kDownloadPrefix) {
        auto tail = name.substr(kDownloadPrefix.size());
        if (auto pid = owner_in(tail, is_random_part)) return Leftover{pid};
        if (is_random_part(tail)) return Leftover{std::nullopt};
        return std::nullopt;
    }
    for (std::string_view mark : {std::string_view(".new-"), std::string_view(".old-")}) {
        auto at = name.rfind(mark);
        if (at == std::string_view::npos || at < 2) continue;
        auto tail = name.substr(at + mark.size());
        if (mark == ".old-") {
            if (auto pid = owner_in(tail, is_digits)) return Leftover{pid};
        } else {
            if (auto pid = owner_in(tail, is_random_part)) return Leftover{pid};
            if (is_random_part(tail)) return Leftover{std::nullopt};
        }
    }
    return std::nullopt;
}

// At start no file can be this process's own yet, so its own pid names a leftover too.
bool has_ended(long pid) {
    if (pid == static_cast<long>(::getpid())) return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool is_there(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Removes the leftovers of ended processes.
void sweep(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* e = ::readdir(dir)) {
        std::string_view name(e->d_name);
        auto left = leftover_of(name);
        if (!left) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(st.st_mode))
            continue;
        bool stale = left->pid ? has_ended(*left->pid)
                               : S_ISREG(st.st_mode) && now - st.st_mtime > kLegacyAgeSeconds;
        if (stale) ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

Result<std::optional<std::string>> read_record(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return err(errno_text("cannot read", path));
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string e = errno_text("cannot read", path);
            ::close(fd);
            return err(e);
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxRecordBytes) break;
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

// Puts every target whose staged file is gone (it was renamed in) back to its old file.
Status roll_back(const fs::path& folder, const InstallRecord& record) {
    Status result;
    for (const auto& e : record.entries) {
        fs::path target = folder / e.target;
        if (is_there(folder / e.staged)) {
            ::unlink((folder / e.staged).c_str());
            continue;
        }
        int rc = e.backup.empty() ? ::unlink(target.c_str())
                                  : ::rename((folder / e.backup).c_str(), target.c_str());
        if (rc != 0 && result) result = err(errno_text("cannot restore", target));
    }
    return result;
}

Status finish(const fs::path& folder, const InstallRecord& record) {
    for (const auto& e : record.entries) {
        fs::path staged = folder / e.staged;
        if (!is_there(staged)) continue; // renamed in before the install stopped
        if (::rename(staged.c_str(), (folder / e.target).c_str()) == 0) continue;
        std::string why = errno_text("cannot replace", folder / e.target);
        if (Status back = roll_back(folder, record); !back) return err(why + "; " + back.error());
        sync_folder(folder);
        for (const auto& b : record.entries)
            if (!b.backup.empty()) ::unlink((folder / b.backup).c_str());
        if (Status r = remove_record(folder); !r) return err(why + "; " + r.error());
        return err(why + "; the old program was kept");
    }
    sync_folder(folder);
    for (const auto& e : record.entries)
        if (!e.backup.empty()) ::unlink((folder / e.backup).c_str());
    return remove_record(folder);
}

} // namespace

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string staged_template(std::string_view target, long pid) {
    return "." + std::string(target) + ".new-" + std::to_string(pid) + "-XXXXXX";
}

std::string backup_name(std::string_view target, long pid, unsigned n) {
    return "." + std::string(target) + ".old-" + std::to_string(pid) + "-" + std::to_string(n);
}

std::string download_template(long pid) {
    return std::string(kDownloadPrefix) + std::to_string(pid) + "-XXXXXX";
}

std::string record_text(const InstallRecord& record) {
    std::string out = std::string(kRecordHead) + "\npid " + std::to_string(record.pid) + "\n";
    for (const auto& e : record.entries)
        out += e.target + "\t" + e.staged + "\t" + (e.backup.empty() ? "-" : e.backup) + "\n";
    return out;
}

std::optional<InstallRecord> parse_record(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        if (nl == std::string_view::npos) return std::nullopt; // cut short
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    if (lines.size() < 3 || lines[0] != kRecordHead || lines[1].substr(0, 4) != "pid ")
        return std::nullopt;
    InstallRecord r;
    auto pid = pid_of(lines[1].substr(4));
    if (!pid) return std::nullopt;
    r.pid = *pid;
    const std::string own = std::to_string(r.pid);
    for (std::size_t i = 2; i < lines.size(); ++i) {
        auto line = lines[i];
        auto t1 = line.find('\t');
        auto t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string_view::npos || line.find('\t', t2 + 1) != std::string_view::npos)
            return std::nullopt;
        RecordEntry e{std::string(line.substr(0, t1)),
                      std::string(line.substr(t1 + 1, t2 - t1 - 1)),
                      std::string(line.substr(t2 + 1))};
        if (!plain_name(e.target)) return std::nullopt;
        // Only the files this install made for this target: a record cannot name others.
        std::string staged_prefix = "." + e.target + ".new-" + own + "-";
        if (e.staged.substr(0, staged_prefix.size()) != staged_prefix ||
            !is_random_part(std::string_view(e.staged).substr(staged_prefix.size())))
            return std::nullopt;
        if (e.backup == "-") {
            e.backup.clear();
        } else {
            std::string backup_prefix = "." + e.target + ".old-" + own + "-";
            if (e.backup.substr(0, backup_prefix.size()) != backup_prefix ||
                !is_digits(std::string_view(e.backup).substr(backup_prefix.size())))
                return std::nullopt;
        }
        for (const auto& other : r.entries)
            if (other.target == e.target) return std::nullopt;
        r.entries.push_back(std::move(e));
    }
    return r;
}

Status write_record(const fs::path& folder, const InstallRecord& record) {
    std::string tmpl = (folder / staged_template(kInstallRecord, record.pid)).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return err(errno_text("cannot write in", folder));
    std::string text = record_text(record);
    std::string_view rest = text;
    bool ok = true;
    while (ok && !rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmpl.c_str(), (folder / kInstallRecord).c_str()) == 0;
    if (!ok) {
        std::string e = errno_text("cannot write", folder / kInstallRecord);
        ::unlink(tmpl.c_str());
        return err(e);
    }
    sync_folder(folder);
    return {};
}

Status remove_record(const fs::path& folder) {
    fs::path path = folder / kInstallRecord;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return err(errno_text("cannot remove", path));
    sync_folder(folder);
    return {};
}

Status recover_install(const fs::path& folder) {
    fs::path path = folder / kInstallRecord;
    auto text = read_record(path);
    if (!text) return err(text.error());
    if (*text) {
        auto record = parse_record(**text);
        // Without a readable record nothing tells which files are still needed: keep them all.
        if (!record) return err("the record " + path.string() + " is damaged; nothing was changed");
        if (has_ended(record->pid)) {
            if (Status s = finish(folder, *record); !s)
                return err("an interrupted update in " + folder.string() +
                           " could not be finished: " + s.error());
        }
    }
    sweep(folder);
    return {};
}

void recover_at_start(const char* who) {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    if (Status s = recover_install(fs::path(self).parent_path()); !s)
        std::fprintf(stderr, "%s: %s\n", who, s.error().c_str());
}

} // namespace qv::update
