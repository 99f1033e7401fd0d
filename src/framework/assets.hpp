#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// One packed front-end file: its asset key ("/" + path in the build output) and its bytes as
// one brotli stream.
struct AssetEntry {
    const char* key;
    const unsigned char* stored;
    std::size_t stored_size;
    std::size_t size;
};

// A content-security-policy hash source ("'sha256-...'") of one script or style.
struct PolicyHash {
    enum class Kind { Script, Style };
    Kind kind;
    const char* source;
};

// The compiled-in front end: entries sorted by key, and the scripts' policy hashes.
class FrontendAssets {
public:
    FrontendAssets(std::span<const AssetEntry> entries, std::span<const PolicyHash> script_hashes)
        : m_entries(entries), m_script_hashes(script_hashes) {}

    // The file's bytes, decoded into a fresh buffer; nothing when absent or undecodable.
    std::optional<std::string> get(std::string_view key) const;
    std::span<const AssetEntry> entries() const { return m_entries; }
    std::span<const PolicyHash> script_hashes() const { return m_script_hashes; }

private:
    std::span<const AssetEntry> m_entries;
    std::span<const PolicyHash> m_script_hashes;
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
