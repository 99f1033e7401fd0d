/*
 * Finds, fetches and installs a newer release of the program next to the running file. check pulls
 * the JSON feed into memory through get and parse_feed, and yields a Release only when the feed's
 * version is newer than the current one. download streams the archive into a private temporary
 * file in the program's folder. install then verifies the minisign signature and the signed
 * version, checks every archive member, stages each member into a temporary file with its digest,
 * and renames them in through swap_in. swap_in works under the folder lock and a durable record,
 * so a failed rename is undone, and a kill midway is left for recover_install to finish or roll
 * back.
 */
#include <update/release.hpp>

#include <core/json.hpp>
#include <update/minisign.hpp>
#include <update/recovery.hpp>

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>
#include <vector>

namespace qv::update {
namespace {

namespace fs = std::filesystem;

// Holds views into the string given to parse_version, so that string must outlive it; `pre` is
// empty for a plain release.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string_view> pre;
};

// Only digits, with no leading zero unless the number is "0" itself: "0" and "10" pass, "07" and
// "" fail.
bool is_number(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos &&
           (s.size() == 1 || s[0] != '0');
}

// from_chars fails on overflow, so a number past 2^64-1 such as "18446744073709551616" gives
// nullopt instead of wrapping.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!is_number(s)) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Always yields at least one piece: "" gives {""}, and "1..2" gives {"1", "", "2"}, so empty parts
// stay visible to the callers' checks.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto i = s.find(sep);
        out.push_back(s.substr(0, i));
        if (i == std::string_view::npos) return out;
        s.remove_prefix(i + 1);
    }
}

// Drops one leading 'v' and any "+build" suffix, then requires exactly three numeric core parts;
// after the first '-', every dot-separated identifier must be non-empty and use only letters,
// digits and '-'. Example: "v1.2.3-rc.1+b5" gives 1, 2, 3 with pre {"rc", "1"}, and "1.2" fails.
std::optional<Version> parse_version(std::string_view s) {
    if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
    s = s.substr(0, s.find('+'));
    auto dash = s.find('-');
    std::string_view core = s.substr(0, dash);
    auto parts = split(core, '.');
    if (parts.size() != 3) return std::nullopt;
    Version v;
    auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a, v.minor = *b, v.patch = *c;
    if (dash != std::string_view::npos) {
        v.pre = split(s.substr(dash + 1), '.');
        for (auto id : v.pre)
            if (id.empty() ||
                id.find_first_not_of(
                    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
                    std::string_view::npos)
                return std::nullopt;
    }
    return v;
}

// Three-way result from operator< alone; used here on tuples, numbers, string_views and sizes.
template <class T> int cmp(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Bytes received from libcurl, bounded; `sink` takes them (false stops the transfer).
struct Transfer {
    std::uint64_t max_bytes = 0;
    // Counts across all chunks of one transfer, so the cap bounds the whole body, not one chunk.
    std::uint64_t received = 0;
    bool too_large = false;
    // Set by get before the transfer starts, so a sink can read response headers while data
    // arrives.
    CURL* handle = nullptr;
    std::function<bool(const char*, std::size_t)> sink;
};

// libcurl's write callback: returning anything but `len` aborts the transfer. The cap is checked
// before counting: with max 100 and 90 received, a 20-byte chunk sets too_large and never reaches
// the sink.
std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    if (t->received + len > t->max_bytes) {
        t->too_large = true;
        return 0;
    }
    t->received += len;
    return t->sink(data, len) ? len : 0;
}

// Frees its easy handle at scope end; `h` is null when curl_easy_init failed, and get checks for
// that.
struct Easy {
    CURL* h;
    Easy() : h(curl_easy_init()) {}
    ~Easy() {
        if (h) curl_easy_cleanup(h);
    }
};

void init_curl() {
    // A function-local static, so curl_global_init runs once even with several threads; its result
    // is not used further.
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)ok;
}

// HTTPS only, redirects included; certificate and host name always checked.
Status get(const std::string& url, Transfer& transfer, const Options& options, long timeout,
           const char* what) {
    init_curl();
    if (url.rfind("https://", 0) != 0) return err(std::string(what) + " is not an HTTPS address");
    Easy easy;
    if (!easy.h) return err("cannot start a download");
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
    // Restricting both the first request and redirects to HTTPS keeps a redirect from moving the
    // transfer to another scheme.
    curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy.h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy.h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy.h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy.h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(easy.h, CURLOPT_CAINFO, options.ca_file.c_str());
    // Keeps libcurl from using signals for its timeouts, which matters when other threads run.
    curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT, 30L);
    if (timeout > 0) curl_easy_setopt(easy.h, CURLOPT_TIMEOUT, timeout);
    // The transfer aborts once the rate stays under min_rate_bytes a second for min_rate_seconds.
    curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_LIMIT, options.min_rate_bytes);
    curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_TIME, options.min_rate_seconds);
    // Rejects early when the server announces a larger length; on_data enforces the cap whatever
    // the server announces.
    curl_easy_setopt(easy.h, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(transfer.max_bytes));
    // HTTP statuses of 400 and above become CURLE_HTTP_RETURNED_ERROR, handled below.
    curl_easy_setopt(easy.h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy.h, CURLOPT_USERAGENT, "Quorvane-updater");
    curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &transfer);
    transfer.handle = easy.h;
    CURLcode rc = curl_easy_perform(easy.h);
    long status = 0;
    curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &status);
    // Tested first, because on_data's refusal also ends curl_easy_perform with a failure code that
    // would otherwise get the generic message.
    if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return err(std::string(what) + " is larger than " + std::to_string(transfer.max_bytes) +
                   " bytes");
    // Also rejects a transfer that succeeded with a final status outside 200–299, such as 304.
    if (rc == CURLE_HTTP_RETURNED_ERROR || (rc == CURLE_OK && (status < 200 || status > 299)))
        return err(std::string(what) + " answered HTTP " + std::to_string(status));
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        // Both limits end a transfer with the same code; only the rate's text says "slow".
        if (std::string_view(error).find("too slow") != std::string_view::npos)
            return err(std::string(what) + " moved fewer than " +
                       std::to_string(options.min_rate_bytes) + " bytes a second for " +
                       std::to_string(options.min_rate_seconds) + " seconds");
        // With no overall timeout set, the time limit that fired was the 30-second connect limit,
        // which falls through to the generic message.
        if (timeout > 0)
            return err(std::string(what) + " took longer than " + std::to_string(timeout) +
                       " seconds");
    }
    if (rc != CURLE_OK)
        return err(std::string(what) + ": " + (error[0] ? error : curl_easy_strerror(rc)));
    return {};
}

std::string errno_text(const std::string& what, const fs::path& path) {
    // Reads errno at call time, so it must come right after the failing call.
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// A new file beside the installed program, private until it is complete; `name` ends in the
// six X's that mkostemp fills.
Result<std::pair<int, fs::path>> temp_in(const fs::path& folder, const std::string& name) {
    // mkostemp rewrites the X's in `tmpl` in place and creates the file exclusively, so the
    // returned path is the real, new name; O_CLOEXEC keeps the descriptor out of child processes.
    std::string tmpl = (folder / name).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return err(errno_text("cannot write in", folder));
    return std::pair<int, fs::path>{fd, fs::path(tmpl)};
}

// Retries on EINTR and continues after short writes; a write of zero bytes counts as failure, so
// the loop cannot spin.
bool write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Errors are ignored, and a missing file is no error to fs::remove.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

struct Staged {
    fs::path target;
    fs::path temp;
    // Stays empty when the target did not exist before; install's cleanup removes it only when
    // set.
    fs::path backup; // a second name for the old file while the swap runs
    // Set only after the file is fully written, synced and checked.
    Digest digest;   // of `temp` as written from the verified archive
};

std::string archive_error(struct archive* a) {
    const char* e = archive_error_string(a);
    // Turns a null message into "", because building a std::string from a null pointer is
    // undefined.
    return e ? e : "";
}

// One pass over the archive's members; `member` sees each (false stops with its error).
class ArchiveReader {
public:
    // Accepts any compression filter but only the tar format; an open failure is remembered and
    // reported by each().
    explicit ArchiveReader(const fs::path& path) : m_a(archive_read_new()) {
        archive_read_support_filter_all(m_a);
        archive_read_support_format_tar(m_a);
        m_open = archive_read_open_filename(m_a, path.c_str(), 1 << 16) == ARCHIVE_OK;
    }
    ~ArchiveReader() { archive_read_free(m_a); }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // A single forward pass: the reader cannot rewind, so checking and staging each open their own
    // reader. Leading "./" prefixes are stripped repeatedly, so "././prog" becomes "prog", and
    // root directory entries are skipped.
    template <class Member> Status each(Member member) {
        if (!m_open) return err("the release is not a readable archive: " + archive_error(m_a));
        struct archive_entry* entry;
        int rc;
        while ((rc = archive_read_next_header(m_a, &entry)) == ARCHIVE_OK) {
            std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
            while (name.rfind("./", 0) == 0)
                name.erase(0, 2);
            if (archive_entry_filetype(entry) == AE_IFDIR && (name.empty() || name == "."))
                continue;
            if (Status s = member(name, entry); !s) return s;
        }
        if (rc != ARCHIVE_EOF) return err("the release archive is damaged: " + archive_error(m_a));
        return {};
    }
    // Exposes the handle so a member callback can read that member's data blocks.
    struct archive* get() {
        return m_a;
    }

private:
    struct archive* m_a;
    bool m_open = false;
};

// This platform's executables: ELF class, and machine in the header.
struct ElfKind {
    unsigned char elf_class; // 1: 32-bit, 2: 64-bit
    std::uint16_t machine;
};
#if defined(__x86_64__)
// Uses the same platform macros as platform_key, so the header check and the feed entry name the
// same build.
constexpr ElfKind kElf{2, 62};
#elif defined(__aarch64__)
constexpr ElfKind kElf{2, 183};
#elif defined(__i386__)
constexpr ElfKind kElf{1, 3};
#elif defined(__arm__)
constexpr ElfKind kElf{1, 40};
#else
#error "no ELF machine known for this platform"
#endif

// A little-endian ELF executable or shared object (a position-independent program) for this
// machine.
bool is_platform_program(int fd) {
    // pread at offset 0 leaves the descriptor's offset alone; a file shorter than 20 bytes is
    // rejected.
    unsigned char h[20];
    if (::pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return false;
    // Reads little-endian halves, matching the h[5] == 1 data-encoding check; e_type sits at byte
    // 16 (2 executable, 3 shared object) and e_machine at byte 18.
    auto u16 = [&](int at) { return static_cast<std::uint16_t>(h[at] | (h[at + 1] << 8)); };
    return std::memcmp(h, "\177ELF", 4) == 0 && h[4] == kElf.elf_class && h[5] == 1 &&
           (u16(16) == 2 || u16(16) == 3) && u16(18) == kElf.machine;
}

// Checks every member before anything is written: only the program and the tool, as plain
// files, once each, within the size cap by what they declare.
Status check_members(const fs::path& archive_path, const fs::path& program,
                     const Options& options) {
    // Members must match the installed program's file name exactly, or kToolName.
    const std::string program_name = program.filename().string();
    std::set<std::string> seen;
    std::uint64_t declared = 0;
    ArchiveReader reader(archive_path);
    Status s = reader.each([&](const std::string& name, struct archive_entry* entry) -> Status {
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) ||
            (name != program_name && name != kToolName))
            return err("the release holds an unexpected entry: " + name);
        // A repeated name would let a second copy replace the first when staged, so duplicates are
        // refused.
        if (!seen.insert(name).second) return err("the release holds " + name + " twice");
        // A sparse member declares more than its data blocks hold; the file gets that size.
        la_int64_t size = archive_entry_size(entry);
        // Zero or negative sizes are refused, so every staged file has content to check as a
        // program.
        if (size <= 0) return err("the release's " + name + " is empty");
        // Sums the declared sizes, so several members cannot together exceed the cap: with a cap
        // of 100, members of 60 and 50 fail at the second.
        declared += static_cast<std::uint64_t>(size);
        if (declared > options.max_release_bytes)
            return err("the release unpacks to more than " +
                       std::to_string(options.max_release_bytes) + " bytes");
        return {};
    });
    if (!s) return s;
    // The tool is optional; the program is required.
    if (!seen.count(program_name)) return err("the release does not contain " + program_name);
    return {};
}

// Writes each (already checked) archive member into a temporary file in `folder`.
Status stage(const fs::path& archive_path, const fs::path& folder, const Options& options,
             std::vector<Staged>& staged) {
    // The pid in each temporary name lets recovery tell whose staged files these are.
    const long pid = static_cast<long>(::getpid());
    std::uint64_t total = 0;
    ArchiveReader reader(archive_path);
    return reader.each([&](const std::string& name, struct archive_entry* entry) -> Status {
        Staged s;
        s.target = folder / name;
        auto tmp = temp_in(folder, staged_template(name, pid));
        if (!tmp) return err(tmp.error());
        auto [fd, path] = *tmp;
        s.temp = path;
        // Pushed before any data is written, so install's fail removes this temporary file even
        // when this member fails later.
        staged.push_back(s);
        // The replaced file keeps its mode, a new one gets the archive's made executable;
        // never writable by group or others, never set-id.
        struct stat st;
        // Example: archive permissions 0777 give 0755 and 0600 give 0700; an existing target with
        // 04755 keeps 0755, since the & drops set-id bits. stat follows symlinks, so a symlinked
        // target gives its referent's mode.
        mode_t mode = (archive_entry_perm(entry) & 0755) | 0500;
        if (::stat(s.target.c_str(), &st) == 0) mode = st.st_mode & 0755;
        const auto declared = static_cast<std::uint64_t>(archive_entry_size(entry));
        const void* buf;
        std::size_t len;
        la_int64_t offset;
        bool ok = true;
        int r;
        // `total` runs over all members, and each block must end within the member's declared
        // size, so data beyond what check_members summed is refused.
        while ((r = archive_read_data_block(reader.get(), &buf, &len, &offset)) == ARCHIVE_OK) {
            total += len;
            if (total > options.max_release_bytes || offset < 0 ||
                static_cast<std::uint64_t>(offset) + len > declared) {
                ::close(fd);
                return err("the release unpacks to more than " +
                           std::to_string(options.max_release_bytes) + " bytes");
            }
            // Sparse members come with offsets; write where they say.
            if (::lseek(fd, offset, SEEK_SET) < 0 ||
                !write_all(fd, static_cast<const char*>(buf), len)) {
                ok = false;
                break;
            }
        }
        if (r != ARCHIVE_EOF) {
            ::close(fd);
            return err("the release archive is damaged: " + archive_error(reader.get()));
        }
        // Extends the file to its declared size, so a sparse member's trailing hole is present.
        ok = ok && ::ftruncate(fd, static_cast<off_t>(declared)) == 0;
        // Checked on the descriptor before closing, after the full size is set.
        const bool program = ok && is_platform_program(fd);
        // fsync before the digest and the rename, so the record never names content that a power
        // cut could lose.
        ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
        int close_rc = ::close(fd);
        if (!ok || close_rc != 0) return err(errno_text("cannot write", path));
        if (!program)
            return err("the release's " + name + " is not a program for " + platform_key());
        // Recorded, so that a start finishing an interrupted install renames in only this.
        auto digest = digest_of(path);
        if (!digest) return err(digest.error());
        staged.back().digest = std::move(*digest);
        return {};
    });
}

// Renames every staged file over its target. Before the first rename a durable record names
// them all, so a kill or a power cut midway is finished at the next start; a failed rename
// here gives the replaced targets their old files back. `kept` is set when files the record
// names had to stay for the next start.
Status swap_in(const fs::path& folder, std::vector<Staged>& staged, const Options& options,
               bool& kept) {
    const long pid = static_cast<long>(::getpid());
    // A test seam: 0 before the record is written, i + 1 before rename i, and staged.size() + 1
    // after all of them; undo_install reports negative steps.
    auto step = [&](int k) {
        if (options.install_step) options.install_step(k);
    };
    // Held until the swap is done or undone: a start meanwhile waits rather than finishing or
    // undoing this install from its record.
    auto lock = FolderLock::take(folder);
    if (!lock) return err(lock.error());
    InstallRecord record{pid, {}};
    for (auto& s : staged) {
        RecordEntry e{s.target.filename().string(), s.temp.filename().string(), {}, s.digest};
        // symlink_status counts a dangling symlink as existing, so it too gets a backup.
        if (fs::exists(fs::symlink_status(s.target))) {
            // A hard link gives the old file a second name, which survives the rename over the
            // target. Names with indices 0 through 101 are tried before giving up, and backups
            // made for earlier targets stay in `staged` for install's cleanup.
            for (unsigned i = 0;; ++i) {
                s.backup = folder / backup_name(e.target, pid, i);
                if (::link(s.target.c_str(), s.backup.c_str()) == 0) break;
                if (errno != EEXIST || i > 100) {
                    s.backup.clear();
                    return err(errno_text("cannot keep the old", s.target));
                }
            }
            e.backup = s.backup.filename().string();
        }
        record.entries.push_back(std::move(e));
    }
    step(0);
    // Written before the first rename: without it, a kill midway would leave a mix of old and new
    // files that no start knows about.
    if (Status w = write_record(folder, record); !w) return w;
    for (std::size_t i = 0; i < staged.size(); ++i) {
        step(static_cast<int>(i) + 1);
        // Temporary files live in the target's folder, so rename replaces each target in one step.
        if (::rename(staged[i].temp.c_str(), staged[i].target.c_str()) == 0) continue;
        std::string e = errno_text("cannot replace", staged[i].target);
        // On a failed undo, `kept` makes install leave the staged and backup files that the record
        // still names.
        if (Status undo = undo_install(folder, record, step); !undo) {
            kept = true;
            return err(e + "; " + undo.error() + "; the next start puts the old program back");
        }
        return err(e);
    }
    step(static_cast<int>(staged.size()) + 1);
    // Makes the renames durable before the record disappears.
    sync_folder(folder);
    // Every file is in: a record left behind is only removed by the next start.
    (void)remove_record(folder);
    return {};
}

} // namespace

// Gives -1, 0 or 1, or nullopt when either side does not parse; build metadata is ignored, so
// "1.0.0+a" equals "1.0.0+b".
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto x = parse_version(a), y = parse_version(b);
    if (!x || !y) return std::nullopt;
    if (int c = cmp(std::tie(x->major, x->minor, x->patch), std::tie(y->major, y->minor, y->patch)))
        return c;
    // A pre-release sorts before its release; identifiers compare numerically or as text.
    if (x->pre.empty() || y->pre.empty())
        return cmp(y->pre.empty() ? 0 : 1, x->pre.empty() ? 0 : 1);
    for (std::size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
        auto p = x->pre[i], q = y->pre[i];
        auto np = number(p), nq = number(q);
        // Numeric identifiers sort before text ones, and numbers compare by value: "rc.2" is
        // before "rc.10".
        int c = np && nq ? cmp(*np, *nq) : np ? -1 : nq ? 1 : cmp(p, q);
        if (c) return c;
    }
    // With equal shared identifiers, the shorter list is older: "alpha" is before "alpha.1".
    return cmp(x->pre.size(), y->pre.size());
}

// Must match the key under the feed's "platforms" object.
std::string platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

// An empty optional means no newer version, which is not an error; a newer version without an
// entry for `platform` is an error. Example: current "1.2.0" and feed "v1.3.0" give a Release with
// version "1.3.0".
Result<std::optional<Release>> parse_feed(std::string_view text, const std::string& current,
                                          const std::string& platform) {
    // Bounded before anything is built: a deep feed would otherwise exhaust the stack.
    if (!json_depth_within(text))
        return err("the release feed: nesting deeper than " + std::to_string(kMaxJsonDepth) +
                   " levels");
    auto parsed = parse_json_bounded(text);
    if (!parsed || !parsed->is_object()) return err("the release feed is not valid JSON");
    const json& feed = *parsed;
    auto str = [](const json& o, const char* key) -> std::optional<std::string> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto version = str(feed, "version");
    if (!version) return err("the release feed names no version");
    auto order = compare_versions(*version, current);
    if (!order) return err("the release feed's version is not a version: " + *version);
    if (*order <= 0) return std::optional<Release>();
    auto platforms = feed.find("platforms");
    const json* entry = nullptr;
    if (platforms != feed.end() && platforms->is_object()) {
        if (auto it = platforms->find(platform); it != platforms->end()) entry = &*it;
    }
    if (!entry || !entry->is_object()) return err("the release feed has no entry for " + platform);
    Release r;
    // Drops one leading 'v', so install compares against the signed version after stripping it the
    // same way.
    r.version = version->substr(version->rfind('v', 0) == 0 ? 1 : 0);
    r.current_version = current;
    // pub_date and notes are optional and default to empty.
    r.date = str(feed, "pub_date").value_or("");
    r.notes = str(feed, "notes").value_or("");
    auto url = str(*entry, "url");
    auto sig = str(*entry, "signature");
    if (!url || url->empty() || !sig || sig->empty())
        return err("the release feed's entry for " + platform + " lacks its url or signature");
    r.url = *url;
    r.signature = *sig;
    return std::optional<Release>(std::move(r));
}

Result<std::optional<Release>> check(const std::string& endpoint, const std::string& current,
                                     const Options& options) {
    std::string body;
    Transfer t;
    // The whole body is kept in memory, so max_feed_bytes bounds its size.
    t.max_bytes = options.max_feed_bytes;
    t.sink = [&](const char* d, std::size_t n) {
        body.append(d, n);
        return true;
    };
    if (auto s = get(endpoint, t, options, options.feed_timeout_seconds, "the release feed"); !s)
        return err(s.error());
    return parse_feed(body, current, platform_key());
}

Result<fs::path> download(const Release& release, const fs::path& folder, const Progress& progress,
                          const Options& options) {
    // The pid in the name lets recovery remove downloads of processes that no longer run.
    auto tmp = temp_in(folder, download_template(static_cast<long>(::getpid())));
    if (!tmp) return err(tmp.error());
    // Plain names, not a structured binding: the sink below captures the descriptor.
    const int fd = tmp->first;
    const fs::path path = tmp->second;
    bool started = false;
    bool write_failed = false;
    // Fires at most once: from the first chunk, or after the transfer for an empty body, so
    // `started` always comes before `finished`.
    auto announce = [&](std::optional<std::uint64_t> length) {
        if (started) return;
        started = true;
        if (progress.started) progress.started(length);
    };
    Transfer t;
    t.max_bytes = options.max_release_bytes;
    t.sink = [&](const char* d, std::size_t n) {
        if (!started) {
            // The headers are in by the first chunk: they carry the announced length.
            curl_off_t length = -1;
            // libcurl reports -1 when the server announced no length.
            curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            announce(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                 : std::nullopt);
        }
        if (!write_all(fd, d, n)) {
            write_failed = true;
            return false;
        }
        if (progress.chunk) progress.chunk(n);
        return true;
    };
    Status s =
        get(release.url, t, options, options.download_deadline_seconds, "the release download");
    bool ok = s.ok() && !write_failed && ::fsync(fd) == 0;
    int close_rc = ::close(fd);
    // Any failure removes the partial file; the transfer's own error is reported unless a local
    // write failed.
    if (!ok || close_rc != 0) {
        remove_quietly(path);
        if (!s.ok() && !write_failed) return err(s.error());
        return err(errno_text("cannot write", path));
    }
    announce(std::nullopt);
    if (progress.finished) progress.finished();
    return path;
}

// Scans tab-separated "key:value" fields and returns the first match. For
// "timestamp:1\tversion:v2.0.0" and key "version" it gives "v2.0.0"; "version:" gives "", and
// "versions:x" does not match.
std::optional<std::string> comment_field(std::string_view comment, std::string_view key) {
    for (;;) {
        auto tab = comment.find('\t');
        std::string_view field = comment.substr(0, tab);
        if (field.size() > key.size() && field.substr(0, key.size()) == key &&
            field[key.size()] == ':')
            return std::string(field.substr(key.size() + 1));
        if (tab == std::string_view::npos) return std::nullopt;
        comment.remove_prefix(tab + 1);
    }
}

// Steps run in order: signature, signed version, file-name check, member check, staging, swap.
// Each failure goes through `fail`, which always removes the downloaded archive, and removes
// temporary and backup files unless swap_in left them for the next start.
Status install(const fs::path& archive, const Release& release, const std::string& pubkey,
               const fs::path& program, const Options& options) {
    std::vector<Staged> staged;
    bool kept = false;
    auto fail = [&](std::string text) -> Status {
        remove_quietly(archive);
        if (!kept)
            for (const auto& s : staged) {
                remove_quietly(s.temp);
                if (!s.backup.empty()) remove_quietly(s.backup);
            }
        return err(std::move(text));
    };
    auto key = minisign::parse_public_key(pubkey);
    if (!key) return fail("the configured public key is invalid");
    auto sig = minisign::parse_signature(release.signature);
    if (!sig) return fail("the release's " + sig.error());
    // Verification covers the whole archive before any member is read.
    if (auto v = minisign::verify_file(*key, *sig, archive); !v) return fail(v.error());
    // The signed version, not the feed's word, decides: an old release signed long ago must
    // not come back as a newer one.
    auto signed_version = comment_field(sig->trusted_comment, "version");
    if (!signed_version) return fail("the release's signature names no version");
    if (signed_version->rfind('v', 0) == 0) signed_version->erase(0, 1);
    if (*signed_version != release.version)
        return fail("the release's signature is for version " + *signed_version + ", not " +
                    release.version);
    // value_or(0) treats a version that does not parse as not newer, so it is refused.
    if (compare_versions(*signed_version, release.current_version).value_or(0) <= 0)
        return fail("the release's signed version " + *signed_version +
                    " is not newer than the running " + release.current_version);
    fs::path folder = program.parent_path();
    // The install's record keeps one file name a line, its fields split by tabs.
    if (program.filename().string().find_first_of("\t\n") != std::string::npos)
        return fail("cannot update a program whose file name holds a tab or a line break");
    if (auto c = check_members(archive, program, options); !c) return fail(c.error());
    if (auto st = stage(archive, folder, options, staged); !st) return fail(st.error());
    if (Status swapped = swap_in(folder, staged, options, kept); !swapped)
        return fail(swapped.error());
    // After a complete swap only the archive and the backups are left; the old files live on only
    // under the backup names.
    remove_quietly(archive);
    for (const auto& s : staged)
        if (!s.backup.empty()) remove_quietly(s.backup);
    return {};
}

} // namespace qv::update
