#pragma once

#include <core/result.hpp>
#include <update/recovery.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The display-free half of the updater: the release feed, version order, the download and the
// verified, atomic replacement of the installed program files.
namespace qv::update {

struct Options {
    // A certificate authority file to trust besides the system's. Only test builds set it.
    std::string ca_file;
    long feed_timeout_seconds = 30;
    // The whole release download must be done within this many seconds,
    long download_deadline_seconds = 3600;
    // and a transfer that moves fewer than `min_rate_bytes` a second for `min_rate_seconds`
    // is given up: a trickle would otherwise hold the install until the deadline.
    long min_rate_bytes = 1024;
    long min_rate_seconds = 30;
    std::uint64_t max_feed_bytes = 1 << 20;
    // Bounds the download and the unpacked files alike (declared sizes included).
    std::uint64_t max_release_bytes = 512ull << 20;
    // Called at each step of the swap, so tests can stop the install there: 0 once the new
    // files are staged and the old ones have second names; k (1..n) once the record is
    // durable and k - 1 of the n files are renamed in; n + 1 once all are.
    std::function<void(int)> install_step;
};

// Semantic-version order (a leading "v" allowed, build metadata ignored); nothing when
// either text is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The feed's key for this build's platform, e.g. "linux-x86_64".
std::string platform_key();

struct Release {
    std::string version;
    std::string current_version;
    std::string date;
    std::string notes;
    std::string url;
    std::string signature; // base64 of the minisign signature file
};

// The release the feed names when it is newer than `current`; nothing when it is not.
Result<std::optional<Release>> parse_feed(std::string_view text, const std::string& current,
                                          const std::string& platform);

// Asks the one feed over HTTPS (certificate and host checked, no other scheme, bounded).
Result<std::optional<Release>> check(const std::string& endpoint, const std::string& current,
                                     const Options& options);

struct Progress {
    // Once, before any chunk; the announced length when the server gave one.
    std::function<void(std::optional<std::uint64_t>)> started;
    std::function<void(std::uint64_t)> chunk;
    // Once, after the last chunk of a complete download.
    std::function<void()> finished;
};

// Streams the release into a new temporary file in `folder`; on failure nothing is left.
Result<std::filesystem::path> download(const Release& release, const std::filesystem::path& folder,
                                       const Progress& progress, const Options& options);

// Verifies `archive` against the configured public key, with the signed version bound to
// `release.version` and newer than `release.current_version`, and then replaces, in the
// folder of `program`, every file the archive holds (which must include `program` itself).
// Either all files are replaced or none, also across a kill (see recover_install);
// temporary files are removed either way, `archive` included.
Status install(const std::filesystem::path& archive, const Release& release,
               const std::string& pubkey, const std::filesystem::path& program,
               const Options& options);

// The value of `key` in a trusted comment of "key:value" fields separated by tabs.
std::optional<std::string> comment_field(std::string_view comment, std::string_view key);

} // namespace qv::update
