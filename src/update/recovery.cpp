#include <update/recovery.hpp>

#include <dirent.h>
#include <fcntl.h>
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

constexpr std::size_t kMaxRecordBytes = 64 * 1024;
// A record set aside: ".quorvane-install.damaged-<n>". No leftover pattern matches it.
constexpr std::string_view kSetAsideMark = ".damaged-";

// At start no file can be this process's own yet, so its own pid names a leftover too.
bool has_ended(long pid) {
    if (pid == static_cast<long>(::getpid())) return true;
    return !process_runs(pid);
}

// Whether the process that wrote `record` is gone: its pid names no process, or one that
// started at another time or in another boot. A record of an older build has only the pid.
bool installer_gone(const InstallRecord& record) {
    if (has_ended(record.pid)) return true;
    if (!record.started) return false;
    auto now = process_start(record.pid);
    // Unreadable: gone only if it ended meanwhile, never on a guess.
    if (!now) return has_ended(record.pid);
    return !(*now == *record.started);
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

// The names in `folder` that are leftovers of ended processes: plain files only, as the
// install made them.
std::vector<std::string> leftovers(const fs::path& folder, const ProgramNames& programs) {
    std::vector<std::string> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return found;
    while (const dirent* e = ::readdir(dir)) {
        auto pid = leftover_owner(e->d_name, programs);
        if (!pid || !has_ended(*pid)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            found.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return found;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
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

Status recover_install(const fs::path& folder, const ProgramNames& programs,
                       const std::function<void(const std::string&)>& log) {
    auto say = [&](const std::string& text) {
        if (log) log(text);
    };
    fs::path path = folder / kInstallRecord;
    auto read = read_record(path);
    if (!read) return err(read.error());
    // With a record or leftovers to remove, the rest runs under the folder's lock and reads
    // again: an install swaps its files under that lock, so no swap runs meanwhile, and a
    // start that read before another finished (or undid) the install would otherwise rename,
    // undo or remove what is settled, or sweep the files of an install killed while it looked.
    // With neither there is nothing to settle, so the common start takes no lock: one that any
    // user could hold on a shared folder to stall every start.
    if (!read->text && leftovers(folder, programs).empty()) return {};
    auto lock = FolderLock::take(folder);
    if (!lock) return err(lock.error());
    read = read_record(path);
    if (!read) return err(read.error());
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
        std::vector<std::string> targets;
        for (const auto& e : record->entries)
            targets.push_back(e.target);
        if (!installer_gone(*record)) {
            // Its files carry a pid that runs, so the sweep below leaves them too.
            say("the update of " + joined(targets) + " in " + folder.string() +
                " is still being installed by process " + std::to_string(record->pid) +
                "; it was left alone");
        } else if (Status s = finish(folder, *record); !s) {
            return err("an interrupted update in " + folder.string() +
                       " could not be finished: " + s.error());
        } else {
            const std::string where = "an interrupted update in " + folder.string();
            say(record->undo ? where + " was undone: the old " + joined(targets) + " put back"
                             : where + " was finished: the new " + joined(targets) + " put in");
        }
    }
    std::vector<std::string> removed;
    for (const auto& name : leftovers(folder, programs))
        if (::unlink((folder / name).c_str()) == 0) removed.push_back(name);
    if (!removed.empty())
        say("removed what ended updates left in " + folder.string() + ": " + joined(removed));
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
    auto log = [who](const std::string& text) {
        std::fprintf(stderr, "%s: %s\n", who, text.c_str());
    };
    if (Status s = recover_install(program.parent_path(), programs, log); !s)
        std::fprintf(stderr, "%s: %s\n", who, s.error().c_str());
}

} // namespace qv::update
