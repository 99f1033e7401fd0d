#include <update/recovery.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace qv::update {
namespace {

namespace fs = std::filesystem;

// The first form, of older builds, has no digests; the second adds each staged file's size and
// SHA-256.
constexpr std::string_view kRecordHeadWithoutDigests = "quorvane-install 1";
constexpr std::string_view kRecordHead = "quorvane-install 2";
constexpr std::string_view kUndoLine = "undo";
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr std::string_view kDownloadPrefix = ".update-";
// A record set aside: ".quorvane-install.damaged-<n>". No leftover pattern matches it.
constexpr std::string_view kSetAsideMark = ".damaged-";
// What mkostemp puts in place of its six X's.
constexpr std::size_t kRandomChars = 6;

std::string errno_text(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

bool is_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number as std::to_string writes it: only such names are ours ("04000005" is not).
bool is_decimal(std::string_view s) {
    return is_digits(s) && (s.size() == 1 || s[0] != '0');
}

bool is_sha256_hex(std::string_view s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool is_random_part(std::string_view s) {
    if (s.size() != kRandomChars) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

std::optional<long> pid_of(std::string_view digits) {
    if (!is_decimal(digits) || digits.size() > 9) return std::nullopt;
    long pid = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (pid <= 0) return std::nullopt; // kill() would address a process group
    return pid;
}

bool plain_name(std::string_view s) {
    return !s.empty() && s != "." && s != ".." &&
           s.find_first_of(std::string_view("/\t\n\0", 4)) == std::string_view::npos;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The pid of "<prefix><pid>-<rest>", with `rest_ok` judging the rest; nothing for any other
// name.
template <class Check>
std::optional<long> owner_of(std::string_view name, std::string_view prefix, Check rest_ok) {
    if (!starts_with(name, prefix)) return std::nullopt;
    auto tail = name.substr(prefix.size());
    auto dash = tail.find('-');
    if (dash == std::string_view::npos || !rest_ok(tail.substr(dash + 1))) return std::nullopt;
    return pid_of(tail.substr(0, dash));
}

// Whose leftover a name is: the process in a staged or backup name of one of `programs`, a
// download or a record being written, exactly as this build makes them.
std::optional<long> leftover_owner(std::string_view name, const ProgramNames& programs) {
    if (auto pid = owner_of(name, kDownloadPrefix, is_random_part)) return pid;
    if (auto pid = owner_of(name, "." + std::string(kInstallRecord) + ".new-", is_random_part))
        return pid;
    for (const auto& program : programs) {
        if (auto pid = owner_of(name, "." + program + ".new-", is_random_part)) return pid;
        if (auto pid = owner_of(name, "." + program + ".old-", is_decimal)) return pid;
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

// Whether `p` is a regular file of that size and SHA-256; a file that cannot be read is not.
bool matches(const fs::path& p, const Digest& digest) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != digest.size)
        return false;
    auto found = digest_of(p);
    return found && *found == digest;
}

// Removes the leftovers of ended processes: plain files only, as the install made them.
void sweep(const fs::path& folder, const ProgramNames& programs) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        auto pid = leftover_owner(e->d_name, programs);
        if (!pid || !has_ended(*pid)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

// What reading the record found.
struct RecordRead {
    std::optional<std::string> text; // none: there is no record
    bool unusable = false;           // not a regular file, or too long to be one of ours
};

// Opened without blocking and never through a link: a FIFO or a link planted under the
// record's name must neither hang every start nor lead anywhere else.
Result<RecordRead> read_record(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return RecordRead{};
        if (errno == ELOOP || errno == ENXIO) return RecordRead{std::string(), true};
        return err(errno_text("cannot read", path));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        std::string e = errno_text("cannot read", path);
        ::close(fd);
        return err(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return RecordRead{std::string(), true};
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
        if (text.size() > kMaxRecordBytes) {
            ::close(fd);
            return RecordRead{std::string(), true};
        }
    }
    ::close(fd);
    return RecordRead{std::move(text), false};
}

// Renames an unusable record aside, never over an earlier one, so it is reported once and
// still there for someone to look at.
Result<fs::path> set_aside(const fs::path& folder) {
    const fs::path from = folder / kInstallRecord;
    for (unsigned n = 1; n <= 100; ++n) {
        fs::path to =
            folder / (std::string(kInstallRecord) + std::string(kSetAsideMark) + std::to_string(n));
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            sync_folder(folder);
            return to;
        }
        if (errno != EEXIST) break;
    }
    return err(errno_text("cannot move aside", from));
}

// Puts every target back to its old file; safe to run again after a kill or a failure at any
// point, since each step leaves the names saying what is done: a staged file still there was
// never renamed in, a backup gone was renamed back.
Status roll_back(const fs::path& folder, const InstallRecord& record,
                 const std::function<void(int)>& step) {
    for (std::size_t i = 0; i < record.entries.size(); ++i) {
        if (step) step(-1 - static_cast<int>(i));
        const auto& e = record.entries[i];
        const fs::path target = folder / e.target;
        if (is_there(folder / e.staged)) continue; // the target is still the old file
        if (e.backup.empty()) {
            // There was no such file before: the new one goes, but only when its digest shows
            // it is: another start may have finished the install already, and an older
            // build's record has no digest to tell, so then the file stays.
            if (e.digest && matches(target, *e.digest) && ::unlink(target.c_str()) != 0 &&
                errno != ENOENT)
                return err(errno_text("cannot restore", target));
        } else if (is_there(folder / e.backup) &&
                   ::rename((folder / e.backup).c_str(), target.c_str()) != 0) {
            return err(errno_text("cannot restore", target));
        }
    }
    if (step) step(-1 - static_cast<int>(record.entries.size()));
    return {};
}

// Removes the staged files and second names of a record whose outcome is settled.
void remove_extras(const fs::path& folder, const InstallRecord& record) {
    for (const auto& e : record.entries) {
        ::unlink((folder / e.staged).c_str());
        // A backup renamed onto its own target (one file under two names) stays: rename
        // does nothing then.
        if (!e.backup.empty()) ::unlink((folder / e.backup).c_str());
    }
}

// Why the staged files of `record` must not go in; nothing when every one still matches its
// digest or is already in place. A file cut short or replaced since the install wrote it never
// becomes a program. An older build's record kept no digests: it is finished only when all its
// renames were done (nothing unchecked goes in), and otherwise undone.
std::optional<std::string> unsound(const fs::path& folder, const InstallRecord& record) {
    const bool without_digests = std::any_of(record.entries.begin(), record.entries.end(),
                                             [](const RecordEntry& e) { return !e.digest; });
    for (const auto& e : record.entries) {
        const fs::path staged = folder / e.staged;
        if (without_digests) {
            if (is_there(staged))
                return "the record of an older build cannot show that " + e.staged +
                       " is the release's " + e.target;
        } else if (is_there(staged) ? !matches(staged, *e.digest)
                                    : !matches(folder / e.target, *e.digest)) {
            return (is_there(staged) ? e.staged : e.target) + " is not the release's " + e.target;
        }
    }
    return std::nullopt;
}

Status finish(const fs::path& folder, const InstallRecord& record) {
    if (record.undo) {
        if (Status back = undo_install(folder, record); !back)
            return err(back.error() + "; the next start tries again");
        return {};
    }
    if (auto why = unsound(folder, record)) {
        if (Status back = undo_install(folder, record); !back)
            return err(*why + "; " + back.error() + "; the next start tries again");
        return err(*why + "; the old program was kept");
    }
    for (const auto& e : record.entries) {
        const fs::path staged = folder / e.staged;
        const fs::path target = folder / e.target;
        if (!is_there(staged)) continue; // renamed in before the install stopped
        if (::rename(staged.c_str(), target.c_str()) == 0) continue;
        const int error = errno;
        // Renamed in meanwhile by a start that took no lock (one of an older build): done.
        if (error == ENOENT && !is_there(staged) && e.digest && matches(target, *e.digest))
            continue;
        errno = error;
        std::string why = errno_text("cannot replace", target);
        if (Status back = undo_install(folder, record); !back)
            return err(why + "; " + back.error() + "; the next start tries again");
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

Result<Digest> digest_of(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return err(errno_text("cannot read", path));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        return err("cannot read " + path.string() + ": not a regular file");
    }
    crypto_hash_sha256_state state;
    bool ok = sodium_init() >= 0 && crypto_hash_sha256_init(&state) == 0;
    Digest digest;
    std::vector<unsigned char> buf(1 << 16);
    while (ok) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        digest.size += static_cast<std::uint64_t>(n);
        ok = crypto_hash_sha256_update(&state, buf.data(), static_cast<std::size_t>(n)) == 0;
    }
    unsigned char md[crypto_hash_sha256_BYTES];
    ok = ok && crypto_hash_sha256_final(&state, md) == 0;
    if (!ok) {
        std::string e = errno_text("cannot read", path);
        ::close(fd);
        return err(e);
    }
    ::close(fd);
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, md, sizeof md);
    digest.sha256 = hex;
    return digest;
}

Result<FolderLock> FolderLock::take(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return err(errno_text("cannot open", folder));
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

std::string staged_template(std::string_view target, long pid) {
    return "." + std::string(target) + ".new-" + std::to_string(pid) + "-XXXXXX";
}

std::string backup_name(std::string_view target, long pid, unsigned n) {
    return "." + std::string(target) + ".old-" + std::to_string(pid) + "-" + std::to_string(n);
}

std::string download_template(long pid) {
    return std::string(kDownloadPrefix) + std::to_string(pid) + "-XXXXXX";
}

ProgramNames shipped_programs() {
    return {kProgramName, kToolName};
}

std::string record_text(const InstallRecord& record) {
    const bool digests = std::all_of(record.entries.begin(), record.entries.end(),
                                     [](const RecordEntry& e) { return e.digest.has_value(); });
    std::string out = std::string(digests ? kRecordHead : kRecordHeadWithoutDigests) + "\npid " +
                      std::to_string(record.pid) + "\n";
    if (record.undo) out += std::string(kUndoLine) + "\n";
    for (const auto& e : record.entries) {
        out += e.target + "\t" + e.staged + "\t" + (e.backup.empty() ? "-" : e.backup);
        if (digests) out += "\t" + std::to_string(e.digest->size) + "\t" + e.digest->sha256;
        out += "\n";
    }
    return out;
}

std::optional<InstallRecord> parse_record(std::string_view text, const ProgramNames& programs) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        if (nl == std::string_view::npos) return std::nullopt; // cut short
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    if (lines.size() < 3 || (lines[0] != kRecordHead && lines[0] != kRecordHeadWithoutDigests) ||
        lines[1].substr(0, 4) != "pid ")
        return std::nullopt;
    const std::size_t fields = lines[0] == kRecordHead ? 5 : 3;
    InstallRecord r;
    auto pid = pid_of(lines[1].substr(4));
    if (!pid) return std::nullopt;
    r.pid = *pid;
    const std::string own = std::to_string(r.pid);
    std::size_t first = 2;
    if (lines[2] == kUndoLine) {
        r.undo = true;
        ++first;
    }
    for (std::size_t i = first; i < lines.size(); ++i) {
        std::vector<std::string_view> field;
        for (std::string_view line = lines[i];;) {
            auto tab = line.find('\t');
            field.push_back(line.substr(0, tab));
            if (tab == std::string_view::npos) break;
            line.remove_prefix(tab + 1);
        }
        if (field.size() != fields) return std::nullopt;
        RecordEntry e{std::string(field[0]), std::string(field[1]), std::string(field[2]), {}};
        if (fields == 5) {
            std::uint64_t size = 0;
            auto [end, ec] =
                std::from_chars(field[3].data(), field[3].data() + field[3].size(), size);
            if (!is_decimal(field[3]) || ec != std::errc() || size == 0 ||
                end != field[3].data() + field[3].size() || !is_sha256_hex(field[4]))
                return std::nullopt;
            e.digest = Digest{size, std::string(field[4])};
        }
        if (!plain_name(e.target) ||
            std::find(programs.begin(), programs.end(), e.target) == programs.end())
            return std::nullopt;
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
                !is_decimal(std::string_view(e.backup).substr(backup_prefix.size())))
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

Status undo_install(const fs::path& folder, InstallRecord record,
                    const std::function<void(int)>& step) {
    // Written before anything is put back; when even this fails the old record still holds,
    // and with nothing undone yet finishing it is as sound as undoing it.
    if (!record.undo) {
        record.undo = true;
        (void)write_record(folder, record);
    }
    if (Status back = roll_back(folder, record, step); !back) return back;
    sync_folder(folder);
    remove_extras(folder, record);
    return remove_record(folder);
}

Status recover_install(const fs::path& folder, const ProgramNames& programs) {
    fs::path path = folder / kInstallRecord;
    auto read = read_record(path);
    if (!read) return err(read.error());
    // With a record, the rest runs under the folder's lock and reads it again: a start that
    // read it before another finished (or undid) the install would rename, undo and sweep
    // what is already settled. Without one there is nothing left to settle (a record goes
    // only once its files are), so the common start takes no lock: one that any user could
    // hold on a shared folder to stall every start.
    std::optional<FolderLock> lock;
    if (read->text) {
        auto taken = FolderLock::take(folder);
        if (!taken) return err(taken.error());
        lock.emplace(std::move(*taken));
        read = read_record(path);
        if (!read) return err(read.error());
    }
    if (read->text) {
        auto record = read->unusable ? std::nullopt : parse_record(*read->text, programs);
        // Nothing tells which files such a record meant: it goes aside, and this start
        // changes nothing else.
        if (!record) {
            auto aside = set_aside(folder);
            if (!aside) return err("the record " + path.string() + " is damaged; " + aside.error());
            return err("the record " + path.string() + " is damaged; it was kept as " +
                       aside->filename().string() + " and nothing else was changed");
        }
        if (has_ended(record->pid)) {
            if (Status s = finish(folder, *record); !s)
                return err("an interrupted update in " + folder.string() +
                           " could not be finished: " + s.error());
        }
    }
    sweep(folder, programs);
    return {};
}

void recover_at_start(const char* who) {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    const fs::path program(self);
    ProgramNames programs = shipped_programs();
    // A test build runs under a name of its own and installs under it.
    if (std::find(programs.begin(), programs.end(), program.filename().string()) == programs.end())
        programs.push_back(program.filename().string());
    if (Status s = recover_install(program.parent_path(), programs); !s)
        std::fprintf(stderr, "%s: %s\n", who, s.error().c_str());
}

} // namespace qv::update
