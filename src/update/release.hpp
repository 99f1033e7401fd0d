#pragma once

#include <core/result.hpp>

#include <nlohmann/json.hpp>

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
    // A download that moves less than one byte a second for this long is given up.
    long stall_seconds = 60;
    std::uint64_t max_feed_bytes = 1 << 20;
    std::uint64_t max_release_bytes = 512ull << 20;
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
    nlohmann::json raw;    // the feed as received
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

// Verifies `archive` against the configured public key and then replaces, in the folder of
// `program`, every file the archive holds (which must include `program` itself). Either all
// files are replaced or none; temporary files are removed either way, `archive` included.
Status install(const std::filesystem::path& archive, const std::string& signature,
               const std::string& pubkey, const std::filesystem::path& program,
               const Options& options);

} // namespace qv::update
