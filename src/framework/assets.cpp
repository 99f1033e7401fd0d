/*
 * Finds, decodes and serves the packed front-end files. A request URL is cut to its path,
 * percent-decoded and turned into a key. That key is found by binary search over the sorted
 * entries, and the match is decompressed from brotli. The content type comes from an .svg suffix,
 * then byte signatures, then other suffixes, and defaults to HTML.
 */
#include <framework/assets.hpp>

#include <core/utf8.hpp>

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace qv {

std::optional<std::string> FrontendAssets::get(std::string_view key) const {
    // Binary search holds only while the entries are sorted by the same ordering string_view's <
    // uses.
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == m_entries.end() || std::string_view(it->key) != key) return std::nullopt;
    // The buffer has exactly the recorded size. A stream that decodes to more fails, and one that
    // decodes to less is caught by the size check.
    std::string out(it->size, '\0');
    std::size_t out_size = out.size();
    // A damaged stream yields nothing, and the caller falls back to the entry page.
    if (BrotliDecoderDecompress(it->stored_size, it->stored, &out_size,
                                reinterpret_cast<std::uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        out_size != it->size)
        return std::nullopt;
    return out;
}

std::vector<PolicyHash> FrontendAssets::policy_hashes(std::string_view page_key) const {
    std::vector<PolicyHash> out(m_script_hashes.begin(), m_script_hashes.end());
    for (const auto& page : m_page_hashes)
        if (std::string_view(page.key) == page_key)
            out.insert(out.end(), page.hashes.begin(), page.hashes.end());
    return out;
}

std::string asset_key(std::string_view path) {
    std::string key;
    std::size_t i = 0;
    // `<=` lets the part after the last separator be taken; e.g. "a//./b" yields "a", "", "." and
    // "b", giving "/a/b".
    while (i <= path.size()) {
        std::size_t j = path.find_first_of("/\\", i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        i = j + 1;
    }
    return key.empty() ? "/" : key;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two characters after the %, so a trailing "%4" stays literal.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    // Decoded escapes such as "%FF" may form invalid UTF-8; each bad sequence becomes U+FFFD.
    return to_valid_utf8(out);
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// Signatures that decide the type regardless of the path's suffix.
std::optional<std::string> sniff(std::string_view b) {
    if (b.substr(0, 8) == "\x89PNG\r\n\x1a\n") return "image/png";
    if (b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
    if (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a") return "image/gif";
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
    if (b.substr(0, 4) == "wOFF") return "font/woff";
    if (b.substr(0, 4) == "wOF2") return "font/woff2";
    if (b.substr(0, 4) == std::string_view("\0\0\1\0", 4)) return "image/x-icon";
    std::size_t i = 0;
    // A UTF-8 byte order mark and leading white space are skipped before the markup tags are
    // checked.
    if (b.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < b.size() && std::isspace(static_cast<unsigned char>(b[i])))
        ++i;
    std::string_view rest = b.substr(i);
    for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<!--"})
        if (starts_with_ci(rest, tag)) return "text/html";
    return std::nullopt;
}

} // namespace

std::string asset_content_type(std::string_view request_path, std::string_view bytes) {
    // The .svg check runs before sniffing, because an SVG that opens with a comment would
    // otherwise sniff as HTML.
    if (ends_with(request_path, ".svg")) return "image/svg+xml";
    if (auto t = sniff(bytes)) return *t;
    struct Suffix {
        std::string_view ext, type;
    };
    static constexpr Suffix suffixes[] = {
        {".js", "text/javascript"},    {".mjs", "text/javascript"}, {".css", "text/css"},
        {".json", "application/json"}, {".woff2", "font/woff2"},    {".woff", "font/woff"},
        {".png", "image/png"},         {".ico", "image/x-icon"},    {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    };
    for (const auto& s : suffixes)
        if (ends_with(request_path, s.ext)) return std::string(s.type);
    // A path with no known suffix, such as a page route, is served as HTML.
    return "text/html";
}

AssetResponse answer_asset_request(const FrontendAssets& assets, std::string_view url,
                                   std::string_view origin) {
    std::string_view rest;
    // A URL that does not start with the origin leaves `rest` empty and so gets the entry page.
    if (url.substr(0, origin.size()) == origin) rest = url.substr(origin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    // One trailing slash is dropped, so "/docs/" tries the same candidates as "/docs".
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string path = percent_decode(rest);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    std::optional<std::string> body;
    // Candidates are tried in order; e.g. "docs" tries "/docs", "/docs.html", "/docs/index.html",
    // then "/index.html".
    for (const std::string& candidate :
         {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        body = assets.get(asset_key(candidate));
        if (body) break;
    }
    AssetResponse r;
    if (!body) {
        // This is reached only when even the entry page is absent or fails to decode.
        r.status = 500;
        r.content_type = "text/plain";
        r.body = "asset not found: " + path;
        return r;
    }
    // The type is judged from the request path, not the candidate that matched, so "docs" served
    // from "docs.html" is typed by sniffing or the HTML default.
    r.content_type = asset_content_type(path, *body);
    r.body = std::move(*body);
    r.headers["Access-Control-Allow-Origin"] = std::string(origin);
    return r;
}

} // namespace qv
