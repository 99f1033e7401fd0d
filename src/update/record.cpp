/*
 * Keeps the install record and the names of the files an install makes. record_text writes one of
 * three line-based forms, and parse_record reads any of them back, refusing a record that names
 * anything but its targets' staged and backup files for its own pid. write_record puts the text in
 * place through a flushed temporary file and a rename. The name builders and leftover_owner share
 * one set of patterns, so each file an install makes can be traced to the process that made it.
 * process_start and process_runs read /proc to tell whether that process still runs.
 */
#include <update/record.hpp>

#include <update/files.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace qv::update {
namespace {

namespace fs = std::filesystem;

// The first form, of older builds, has no digests; the second adds each staged file's size and
// SHA-256; the third the installer's start ("started <ticks> <boot id>" after its pid).
constexpr std::string_view kRecordHeadWithoutDigests = "quorvane-install 1";
constexpr std::string_view kRecordHeadWithoutStart = "quorvane-install 2";
constexpr std::string_view kRecordHead = "quorvane-install 3";
constexpr std::string_view kStartedPrefix = "started ";
constexpr std::string_view kUndoLine = "undo";
constexpr std::string_view kDownloadPrefix = ".update-";
// What mkostemp puts in place of its six X's.
constexpr std::size_t kRandomChars = 6;

// from_chars errs on a value past 64 bits and stops at the first non-digit, so only a whole run of
// digits that fits gives a count; "12a" or twenty nines give nothing.
std::optional<std::uint64_t> parse_count(std::string_view s) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (!is_decimal(s) || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A boot id as the kernel writes it: a UUID in lowercase hex.
bool is_boot_id(std::string_view s) {
    // Lowercase hex and dashes only, so a boot id can share the "started" line with the ticks, be
    // split off at the first space, and compare equal when read back.
    return !s.empty() && s.size() <= 64 &&
           s.find_first_not_of("0123456789abcdef-") == std::string_view::npos;
}

// Reads to end of file, retrying reads a signal interrupted; a later read error drops what was
// read, so a caller never gets partial text.
std::optional<std::string> read_small(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) return std::nullopt;
    return text;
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
    // Nine digits at most always fit a long, so the unchecked from_chars reads the whole number;
    // "0" reads as zero and is refused below.
    if (!is_decimal(digits) || digits.size() > 9) return std::nullopt;
    long pid = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (pid <= 0) return std::nullopt; // kill() would address a process group
    return pid;
}

// A slash could lead out of the folder, and a tab or newline would split a record line; the
// explicit length lets the NUL be searched for.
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
    // The first dash ends the pid: ".update-1234-aB3xY9" gives pid 1234 with rest "aB3xY9", while
    // ".update-12a-aB3xY9" gets nothing from pid_of.
    auto dash = tail.find('-');
    if (dash == std::string_view::npos || !rest_ok(tail.substr(dash + 1))) return std::nullopt;
    return pid_of(tail.substr(0, dash));
}

} // namespace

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

Result<Digest> digest_of(const fs::path& path) {
    // O_NOFOLLOW makes a link fail here, and O_NONBLOCK keeps a FIFO from blocking the open so the
    // fstat below can refuse it.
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
        // The size counts the bytes actually hashed, so size and hash describe the same read even
        // if the file changes meanwhile.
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
    // sodium_bin2hex writes lowercase hex plus a NUL, which the extra byte holds; parse_record
    // accepts only lowercase.
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, md, sizeof md);
    digest.sha256 = hex;
    return digest;
}

namespace {

// The fields of /proc/<pid>/stat from the third on. The command name before them, in
// parentheses, may hold spaces and parentheses itself: they follow the last ")".
std::optional<std::vector<std::string>> stat_fields(long pid) {
    auto stat = read_small(("/proc/" + std::to_string(pid) + "/stat").c_str());
    if (!stat) return std::nullopt;
    // The last ")" ends the command name whatever it holds, so fields[0] is field 3, the state,
    // and field k sits at index k - 3.
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string> fields;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    for (;;) {
        auto begin = rest.find_first_not_of(" \n");
        if (begin == std::string_view::npos) return fields;
        rest.remove_prefix(begin);
        auto word = rest.substr(0, rest.find_first_of(" \n"));
        fields.emplace_back(word);
        rest.remove_prefix(word.size());
    }
}

} // namespace

std::optional<ProcessStart> process_start(long pid) {
    auto boot = read_small("/proc/sys/kernel/random/boot_id");
    auto fields = stat_fields(pid);
    if (!boot || !fields || fields->size() < 20) return std::nullopt;
    while (!boot->empty() && boot->back() == '\n')
        boot->pop_back();
    // Index 22 - 3 is field 22, the start time in clock ticks since boot; it exists only with at
    // least 20 fields.
    auto ticks = parse_count((*fields)[22 - 3]);
    if (!ticks || !is_boot_id(*boot)) return std::nullopt;
    return ProcessStart{*ticks, std::move(*boot)};
}

bool process_runs(long pid) {
    // Signal 0 only probes: ESRCH means no such pid, while EPERM (a process of another user) still
    // counts as one that exists.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    // A process that is ending has dropped its locks or is about to, and writes nothing any
    // more; one that died keeps its pid until its parent reaps it. The kernel marks the first
    // in the flags (field 9) before it closes the process's files, the second in the state.
    constexpr std::uint64_t kExiting = 0x4;
    auto fields = stat_fields(pid);
    if (!fields || fields->size() < 7) return true; // unreadable: never ended on a guess
    // Index 9 - 3 is the flags field; a value that does not parse counts as not exiting.
    auto flags = parse_count((*fields)[9 - 3]);
    return (*fields)[0] != "Z" && (*fields)[0] != "X" && !(flags && (*flags & kExiting));
}

std::string staged_template(std::string_view target, long pid) {
    // E.g. target "quorvane" and pid 42 give ".quorvane.new-42-XXXXXX", the shape leftover_owner
    // and parse_record accept once the X's are filled.
    return "." + std::string(target) + ".new-" + std::to_string(pid) + "-XXXXXX";
}

std::string backup_name(std::string_view target, long pid, unsigned n) {
    // E.g. ("Quorvane", 42, 1) gives ".Quorvane.old-42-1"; the decimal counter is what
    // leftover_owner and parse_record check after the pid.
    return "." + std::string(target) + ".old-" + std::to_string(pid) + "-" + std::to_string(n);
}

std::string download_template(long pid) {
    return std::string(kDownloadPrefix) + std::to_string(pid) + "-XXXXXX";
}

ProgramNames shipped_programs() {
    return {kProgramName, kToolName};
}

std::string record_text(const InstallRecord& record) {
    // One entry without a digest drops every entry to the first form; an empty entry list counts
    // as all having digests.
    const bool digests = std::all_of(record.entries.begin(), record.entries.end(),
                                     [](const RecordEntry& e) { return e.digest.has_value(); });
    // The start is written only in the third form, so a record without digests loses it.
    const std::string_view head = !digests         ? kRecordHeadWithoutDigests
                                  : record.started ? kRecordHead
                                                   : kRecordHeadWithoutStart;
    std::string out = std::string(head) + "\npid " + std::to_string(record.pid) + "\n";
    if (digests && record.started)
        out += std::string(kStartedPrefix) + std::to_string(record.started->ticks) + " " +
               record.started->boot + "\n";
    if (record.undo) out += std::string(kUndoLine) + "\n";
    for (const auto& e : record.entries) {
        // Fields are split by tabs, which plain_name keeps out of targets; no backup is written as
        // "-", e.g. "quorvane\t.quorvane.new-42-aB3xY9\t-\t1024\t" and 64 hex digits.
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
        // Every line, the last included, must end in a newline, so a record cut off while being
        // written is refused rather than read short.
        if (nl == std::string_view::npos) return std::nullopt; // cut short
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    if (lines.size() < 3 ||
        (lines[0] != kRecordHead && lines[0] != kRecordHeadWithoutStart &&
         lines[0] != kRecordHeadWithoutDigests) ||
        lines[1].substr(0, 4) != "pid ")
        return std::nullopt;
    const std::size_t fields = lines[0] == kRecordHeadWithoutDigests ? 3 : 5;
    InstallRecord r;
    auto pid = pid_of(lines[1].substr(4));
    if (!pid) return std::nullopt;
    r.pid = *pid;
    const std::string own = std::to_string(r.pid);
    std::size_t first = 2;
    if (lines[0] == kRecordHead) {
        // "started <ticks> <boot id>"
        std::string_view started = lines[2];
        if (!starts_with(started, kStartedPrefix)) return std::nullopt;
        started.remove_prefix(kStartedPrefix.size());
        auto space = started.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        auto ticks = parse_count(started.substr(0, space));
        std::string_view boot = started.substr(space + 1);
        if (!ticks || !is_boot_id(boot)) return std::nullopt;
        r.started = ProcessStart{*ticks, std::string(boot)};
        ++first;
    }
    if (first < lines.size() && lines[first] == kUndoLine) {
        r.undo = true;
        ++first;
    }
    for (std::size_t i = first; i < lines.size(); ++i) {
        std::vector<std::string_view> field;
        // The text after the last tab is taken whole, so "a\tb\t-" gives three fields and a
        // trailing tab adds an empty one.
        for (std::string_view line = lines[i];;) {
            auto tab = line.find('\t');
            field.push_back(line.substr(0, tab));
            if (tab == std::string_view::npos) break;
            line.remove_prefix(tab + 1);
        }
        if (field.size() != fields) return std::nullopt;
        RecordEntry e{std::string(field[0]), std::string(field[1]), std::string(field[2]), {}};
        if (fields == 5) {
            auto size = parse_count(field[3]);
            // A size of zero is refused along with a missing or non-lowercase digest.
            if (!size || *size == 0 || !is_sha256_hex(field[4])) return std::nullopt;
            e.digest = Digest{*size, std::string(field[4])};
        }
        // The target must be a plain name and one of `programs`, so a record cannot point recovery
        // at any other file.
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
        // A second entry for the same target makes the whole record unreadable.
        for (const auto& other : r.entries)
            if (other.target == e.target) return std::nullopt;
        r.entries.push_back(std::move(e));
    }
    return r;
}

Status write_record(const fs::path& folder, const InstallRecord& record) {
    // The temporary takes a staged name of kInstallRecord under the record's pid, so if the writer
    // dies here leftover_owner later claims it.
    auto tmp = temp_in(folder, staged_template(kInstallRecord, record.pid));
    if (!tmp) return err(tmp.error());
    const auto& [fd, path] = *tmp;
    const std::string text = record_text(record);
    // fsync before the rename, so the record's name never points at contents that did not reach
    // the disk.
    bool ok = wrote_all(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // rename replaces any earlier record in one step: a reader finds the old text or the new,
    // never a mix.
    ok = ok && ::rename(path.c_str(), (folder / kInstallRecord).c_str()) == 0;
    if (!ok) {
        std::string e = errno_text("cannot write", folder / kInstallRecord);
        ::unlink(path.c_str());
        return err(e);
    }
    sync_folder(folder);
    return {};
}

Status remove_record(const fs::path& folder) {
    fs::path path = folder / kInstallRecord;
    // A record already gone counts as removed, so removing twice succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return err(errno_text("cannot remove", path));
    sync_folder(folder);
    return {};
}

} // namespace qv::update
