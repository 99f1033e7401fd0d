#include <update/record.hpp>

#include <update/files.hpp>

#include <fcntl.h>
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
// SHA-256.
constexpr std::string_view kRecordHeadWithoutDigests = "quorvane-install 1";
constexpr std::string_view kRecordHead = "quorvane-install 2";
constexpr std::string_view kUndoLine = "undo";
constexpr std::string_view kDownloadPrefix = ".update-";
// What mkostemp puts in place of its six X's.
constexpr std::size_t kRandomChars = 6;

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
    auto tmp = temp_in(folder, staged_template(kInstallRecord, record.pid));
    if (!tmp) return err(tmp.error());
    const auto& [fd, path] = *tmp;
    const std::string text = record_text(record);
    bool ok = write_all(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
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
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return err(errno_text("cannot remove", path));
    sync_folder(folder);
    return {};
}

} // namespace qv::update
