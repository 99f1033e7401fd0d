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

// The compiled-in front end: entries sorted by key.
class FrontendAssets {
public:
    explicit FrontendAssets(std::span<const AssetEntry> entries) : m_entries(entries) {}

    // The file's bytes, decoded into a fresh buffer; nothing when absent or undecodable.
    std::optional<std::string> get(std::string_view key) const;
    std::span<const AssetEntry> entries() const { return m_entries; }

private:
    std::span<const AssetEntry> m_entries;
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
