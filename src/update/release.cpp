#include <update/release.hpp>

#include <update/minisign.hpp>

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace qv::update {
namespace {

namespace fs = std::filesystem;

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string_view> pre;
};

bool is_number(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos &&
           (s.size() == 1 || s[0] != '0');
}

std::optional<std::uint64_t> number(std::string_view s) {
    if (!is_number(s)) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto i = s.find(sep);
        out.push_back(s.substr(0, i));
        if (i == std::string_view::npos) return out;
        s.remove_prefix(i + 1);
    }
}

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

template <class T> int cmp(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Bytes received from libcurl, bounded; `sink` takes them (false stops the transfer).
struct Transfer {
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    bool too_large = false;
    CURL* handle = nullptr;
    std::function<bool(const char*, std::size_t)> sink;
};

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

struct Easy {
    CURL* h;
    Easy() : h(curl_easy_init()) {}
    ~Easy() {
        if (h) curl_easy_cleanup(h);
    }
};

void init_curl() {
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
    curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy.h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy.h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy.h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy.h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(easy.h, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT, 30L);
    if (timeout > 0) curl_easy_setopt(easy.h, CURLOPT_TIMEOUT, timeout);
    curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_TIME, options.stall_seconds);
    curl_easy_setopt(easy.h, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(transfer.max_bytes));
    curl_easy_setopt(easy.h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy.h, CURLOPT_USERAGENT, "Quorvane-updater");
    curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &transfer);
    transfer.handle = easy.h;
    CURLcode rc = curl_easy_perform(easy.h);
    long status = 0;
    curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return err(std::string(what) + " is larger than " + std::to_string(transfer.max_bytes) +
                   " bytes");
    if (rc == CURLE_HTTP_RETURNED_ERROR || (rc == CURLE_OK && (status < 200 || status > 299)))
        return err(std::string(what) + " answered HTTP " + std::to_string(status));
    if (rc != CURLE_OK)
        return err(std::string(what) + ": " + (error[0] ? error : curl_easy_strerror(rc)));
    return {};
}

std::string errno_text(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// A new file beside the installed program, private until it is complete.
Result<std::pair<int, fs::path>> temp_in(const fs::path& folder, const std::string& stem) {
    std::string tmpl = (folder / ("." + stem + "-XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return err(errno_text("cannot write in", folder));
    return std::pair<int, fs::path>{fd, fs::path(tmpl)};
}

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

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

struct Staged {
    fs::path target;
    fs::path temp;
    fs::path backup; // a second name for the old file while the swap runs
    bool had_old = false;
};

// Writes each archive member into a temporary file in `folder`.
Status stage(const fs::path& archive_path, const fs::path& folder, const Options& options,
             std::vector<Staged>& staged) {
    struct archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_tar(a);
    auto close = [&] { archive_read_free(a); };
    if (archive_read_open_filename(a, archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
        std::string e = "the release is not a readable archive: " +
                        std::string(archive_error_string(a) ? archive_error_string(a) : "");
        close();
        return err(e);
    }
    std::uint64_t total = 0;
    struct archive_entry* entry;
    int rc;
    while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        while (name.rfind("./", 0) == 0)
            name.erase(0, 2);
        auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR && (name.empty() || name == ".")) continue;
        if (type != AE_IFREG || name.empty() || name.find('/') != std::string::npos ||
            name == "." || name == ".." || name[0] == '.') {
            close();
            return err("the release holds an unexpected entry: " + name);
        }
        for (const auto& s : staged)
            if (s.target.filename() == name) {
                close();
                return err("the release holds " + name + " twice");
            }
        Staged s;
        s.target = folder / name;
        auto tmp = temp_in(folder, name + ".new");
        if (!tmp) {
            close();
            return err(tmp.error());
        }
        auto [fd, path] = *tmp;
        s.temp = path;
        staged.push_back(s);
        // The replaced file keeps its mode; a new one gets the archive's, made executable.
        struct stat st;
        mode_t mode = (archive_entry_perm(entry) & 0777) | 0500;
        if (::stat(s.target.c_str(), &st) == 0) mode = st.st_mode & 07777;
        const void* buf;
        std::size_t len;
        la_int64_t offset;
        bool ok = true;
        int r;
        while ((r = archive_read_data_block(a, &buf, &len, &offset)) == ARCHIVE_OK) {
            total += len;
            if (total > options.max_release_bytes) {
                ::close(fd);
                close();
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
        off_t end = static_cast<off_t>(archive_entry_size(entry));
        ok = ok && r == ARCHIVE_EOF && ::ftruncate(fd, end) == 0 && ::fchmod(fd, mode) == 0 &&
             ::fsync(fd) == 0;
        int close_rc = ::close(fd);
        if (!ok || close_rc != 0) {
            std::string e =
                r == ARCHIVE_EOF
                    ? errno_text("cannot write", path)
                    : "the release archive is damaged: " +
                          std::string(archive_error_string(a) ? archive_error_string(a) : "");
            close();
            return err(e);
        }
    }
    std::string e = rc == ARCHIVE_EOF ? "" : archive_error_string(a) ? archive_error_string(a) : "";
    close();
    if (rc != ARCHIVE_EOF) return err("the release archive is damaged: " + e);
    return {};
}

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Renames every staged file over its target; on a failure the targets already replaced get
// their old files back, so the program stays as it was.
Status swap_in(std::vector<Staged>& staged) {
    for (auto& s : staged) {
        if (!fs::exists(fs::symlink_status(s.target))) continue;
        for (int i = 0;; ++i) {
            s.backup =
                s.target.parent_path() / ("." + s.target.filename().string() + ".old-" +
                                          std::to_string(::getpid()) + "-" + std::to_string(i));
            if (::link(s.target.c_str(), s.backup.c_str()) == 0) break;
            if (errno != EEXIST || i > 100) {
                s.backup.clear();
                return err(errno_text("cannot keep the old", s.target));
            }
        }
        s.had_old = true;
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (::rename(staged[i].temp.c_str(), staged[i].target.c_str()) == 0) continue;
        std::string e = errno_text("cannot replace", staged[i].target);
        for (std::size_t j = 0; j < i; ++j) {
            if (staged[j].had_old)
                ::rename(staged[j].backup.c_str(), staged[j].target.c_str());
            else
                ::unlink(staged[j].target.c_str());
        }
        return err(e);
    }
    return {};
}

} // namespace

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
        int c = np && nq ? cmp(*np, *nq) : np ? -1 : nq ? 1 : cmp(p, q);
        if (c) return c;
    }
    return cmp(x->pre.size(), y->pre.size());
}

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

Result<std::optional<Release>> parse_feed(std::string_view text, const std::string& current,
                                          const std::string& platform) {
    nlohmann::json feed = nlohmann::json::parse(text, nullptr, false);
    if (feed.is_discarded() || !feed.is_object()) return err("the release feed is not valid JSON");
    auto str = [](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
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
    if (platforms == feed.end() || !platforms->is_object() || !platforms->contains(platform) ||
        !(*platforms)[platform].is_object())
        return err("the release feed has no entry for " + platform);
    const auto& entry = (*platforms)[platform];
    Release r;
    r.version = version->substr(version->rfind('v', 0) == 0 ? 1 : 0);
    r.current_version = current;
    r.date = str(feed, "pub_date").value_or("");
    r.notes = str(feed, "notes").value_or("");
    auto url = str(entry, "url");
    auto sig = str(entry, "signature");
    if (!url || url->empty() || !sig || sig->empty())
        return err("the release feed's entry for " + platform + " lacks its url or signature");
    r.url = *url;
    r.signature = *sig;
    r.raw = std::move(feed);
    return std::optional<Release>(std::move(r));
}

Result<std::optional<Release>> check(const std::string& endpoint, const std::string& current,
                                     const Options& options) {
    std::string body;
    Transfer t;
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
    auto tmp = temp_in(folder, "update");
    if (!tmp) return err(tmp.error());
    // Plain names, not a structured binding: the sink below captures the descriptor.
    const int fd = tmp->first;
    const fs::path path = tmp->second;
    bool started = false;
    bool write_failed = false;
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
    Status s = get(release.url, t, options, 0, "the release download");
    bool ok = s.ok() && !write_failed && ::fsync(fd) == 0;
    int close_rc = ::close(fd);
    if (!ok || close_rc != 0) {
        remove_quietly(path);
        if (!s.ok() && !write_failed) return err(s.error());
        return err(errno_text("cannot write", path));
    }
    announce(std::nullopt);
    if (progress.finished) progress.finished();
    return path;
}

Status install(const fs::path& archive, const std::string& signature, const std::string& pubkey,
               const fs::path& program, const Options& options) {
    std::vector<Staged> staged;
    auto cleanup = [&] {
        remove_quietly(archive);
        for (const auto& s : staged) {
            remove_quietly(s.temp);
            if (!s.backup.empty()) remove_quietly(s.backup);
        }
    };
    auto key = minisign::parse_public_key(pubkey);
    if (!key) {
        cleanup();
        return err("the configured public key is invalid");
    }
    auto sig = minisign::parse_signature(signature);
    if (!sig) {
        cleanup();
        return err("the release's " + sig.error());
    }
    if (auto v = minisign::verify_file(*key, *sig, archive); !v) {
        cleanup();
        return err(v.error());
    }
    fs::path folder = program.parent_path();
    if (auto st = stage(archive, folder, options, staged); !st) {
        cleanup();
        return err(st.error());
    }
    bool has_program = false;
    for (const auto& s : staged)
        has_program = has_program || s.target.filename() == program.filename();
    if (!has_program) {
        cleanup();
        return err("the release does not contain " + program.filename().string());
    }
    Status swapped = swap_in(staged);
    if (swapped) sync_folder(folder);
    cleanup();
    return swapped;
}

} // namespace qv::update
