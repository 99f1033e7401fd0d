/*
 * Downloads over HTTPS with libcurl: the release feed into memory, or a release into a temporary
 * file in the program's folder. Each caller fills a Transfer with a byte cap and a sink, and `get`
 * runs one easy handle around it. `on_data` enforces the cap and hands each chunk to the sink.
 * `get` then turns curl's code, the HTTP status and the error buffer into one message naming
 * `what`. `download` announces progress on the first chunk, syncs and closes the file, and removes
 * it on any failure.
 */
#include <update/release.hpp>

#include <update/files.hpp>

#include <curl/curl.h>
#include <unistd.h>

namespace qv::update {
namespace {

namespace fs = std::filesystem;

// Bytes received from libcurl, bounded; `sink` takes them (false stops the transfer).
struct Transfer {
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    bool too_large = false;
    // Set by `get` just before the transfer so a sink can read header data from the handle; null
    // until then.
    CURL* handle = nullptr;
    std::function<bool(const char*, std::size_t)> sink;
};

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    // Checked before counting, so `received` never passes the cap: with a cap of 100 and 90
    // received, a 20-byte chunk stops the transfer and `received` stays 90.
    if (t->received + len > t->max_bytes) {
        t->too_large = true;
        return 0;
    }
    t->received += len;
    // Any count other than `len` makes libcurl abort the transfer with a write error.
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
    // A function-local static, so the global init runs once per process, on the first download.
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)ok;
}

// HTTPS only, redirects included; certificate and host name always checked.
Status get(const std::string& url, Transfer& transfer, const Options& options, long timeout,
           const char* what) {
    init_curl();
    // Checked before any handle is made, so a non-HTTPS address gets a readable message rather
    // than curl's protocol error.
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
    curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_LIMIT, options.min_rate_bytes);
    curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_TIME, options.min_rate_seconds);
    // Lets libcurl refuse a body whose announced length already passes the cap; `on_data` still
    // bounds a body sent without a length.
    curl_easy_setopt(easy.h, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(transfer.max_bytes));
    // HTTP statuses of 400 and up end the transfer as CURLE_HTTP_RETURNED_ERROR instead of
    // delivering the error page to the sink.
    curl_easy_setopt(easy.h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy.h, CURLOPT_USERAGENT, "Quorvane-updater");
    curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &transfer);
    transfer.handle = easy.h;
    CURLcode rc = curl_easy_perform(easy.h);
    long status = 0;
    curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &status);
    // Tested first: a stop by the cap also ends as a write error, which would otherwise be
    // reported with curl's generic text.
    if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return err(std::string(what) + " is larger than " + std::to_string(transfer.max_bytes) +
                   " bytes");
    // A transfer that completed with a status outside 200 to 299 is still a failure.
    if (rc == CURLE_HTTP_RETURNED_ERROR || (rc == CURLE_OK && (status < 200 || status > 299)))
        return err(std::string(what) + " answered HTTP " + std::to_string(status));
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        // Both limits end a transfer with the same code; only the rate's text says "slow".
        if (std::string_view(error).find("too slow") != std::string_view::npos)
            return err(std::string(what) + " moved fewer than " +
                       std::to_string(options.min_rate_bytes) + " bytes a second for " +
                       std::to_string(options.min_rate_seconds) + " seconds");
        // A timeout without the "slow" text is the overall limit; with `timeout` zero none was
        // set, so it falls through to curl's own message.
        if (timeout > 0)
            return err(std::string(what) + " took longer than " + std::to_string(timeout) +
                       " seconds");
    }
    if (rc != CURLE_OK)
        return err(std::string(what) + ": " + (error[0] ? error : curl_easy_strerror(rc)));
    return {};
}

} // namespace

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
    // The whole feed is held in memory, bounded by max_feed_bytes, and matched against this
    // build's platform key.
    return parse_feed(body, current, platform_key());
}

Result<fs::path> download(const Release& release, const fs::path& folder, const Progress& progress,
                          const Options& options) {
    auto tmp = temp_in(folder, download_template(static_cast<long>(::getpid())));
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
        if (!wrote_all(fd, d, n)) {
            write_failed = true;
            return false;
        }
        if (progress.chunk) progress.chunk(n);
        return true;
    };
    Status s =
        get(release.url, t, options, options.download_deadline_seconds, "the release download");
    // fsync runs only after a good transfer and good writes; the descriptor is closed whatever
    // happened.
    bool ok = s.ok() && !write_failed && ::fsync(fd) == 0;
    int close_rc = ::close(fd);
    if (!ok || close_rc != 0) {
        remove_quietly(path);
        // A transfer failure keeps its own message; a failed write, fsync or close reports errno
        // for the file.
        if (!s.ok() && !write_failed) return err(s.error());
        return err(errno_text("cannot write", path));
    }
    // With an empty body the sink never ran, so the start is announced here, without a length,
    // before `finished`.
    announce(std::nullopt);
    if (progress.finished) progress.finished();
    return path;
}

} // namespace qv::update
