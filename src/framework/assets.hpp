#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One packed front-end file: its asset key ("/" + path in the build output) and its bytes as
// one brotli stream.
struct AssetEntry {
    const char* key;
    const unsigned char* stored;
    std::size_t stored_size;
    std::size_t size;
};

// A content-security-policy hash source of one script or style: "'sha256-" + the standard
// base64 of the SHA-256 of the file's exact bytes + "'".
struct PolicyHash {
    enum class Kind { Script, Style };
    Kind kind;
    const char* source;
};

// The hashes of one page's inline scripts, by the page's asset key.
struct PageHashes {
    const char* key;
    std::span<const PolicyHash> hashes;
};

// The compiled-in front end: entries sorted by key, the hash of every script file in the same
// order, and the pages' inline-script hashes. The hashes are there for a content security
// policy's "script-src"; none is configured, so nothing sends them yet.
class FrontendAssets {
public:
    explicit FrontendAssets(std::span<const AssetEntry> entries,
                            std::span<const PolicyHash> script_hashes = {},
                            std::span<const PageHashes> page_hashes = {})
        : m_entries(entries), m_script_hashes(script_hashes), m_page_hashes(page_hashes) {}

    // The file's bytes, decoded into a fresh buffer; nothing when absent or undecodable.
    std::optional<std::string> get(std::string_view key) const;
    std::span<const AssetEntry> entries() const { return m_entries; }
    std::span<const PolicyHash> script_hashes() const { return m_script_hashes; }
    // What a page's policy allows: every script file's hash, then the page's inline scripts'.
    std::vector<PolicyHash> policy_hashes(std::string_view page_key) const;

private:
    std::span<const AssetEntry> m_entries;
    std::span<const PolicyHash> m_script_hashes;
    std::span<const PageHashes> m_page_hashes;
};

// The set the build packs into the program (generated from the front end's build output).
const FrontendAssets& embedded_assets();

// A file-form path as an asset key: split at "/" and "\", drop empty and "." parts, keep "..".
std::string asset_key(std::string_view path);

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::map<std::string, std::string> headers;
};

// The answer to a webview request on our own origin (e.g. "quorvane://localhost"): the
// entry page for every path that names no file; never touches the file system.
AssetResponse answer_asset_request(const FrontendAssets& assets, std::string_view url,
                                   std::string_view origin);

// The content type for a request path and the bytes served for it.
std::string asset_content_type(std::string_view request_path, std::string_view bytes);

} // namespace qv
