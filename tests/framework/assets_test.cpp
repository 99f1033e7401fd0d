#include <framework/assets.hpp>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace {

// A small asset set with the build's kinds of files, so every fallback rule is visible.
class FixtureAssets {
public:
    FixtureAssets() {
        add("/_app/immutable/entry/start.js", "export const x = 1;\n");
        add("/_app/version.json", "{\"version\":\"1\"}");
        add("/favicon.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
        add("/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>");
        add("/index.html", "<!doctype html><html><body>entry</body></html>");
        add("/notes.txt", "plain words");
        // An SVG whose text starts like HTML: the content type must come from the extension, not
        // from the bytes.
        add("/quorvane-mark.svg", "<!doctype html>looks like html but is svg");
        // A damaged stream, so a failed decode can be seen falling back to the entry page.
        add("/settings/broken.js", "", true);
        // The entries are built only after every add, because they hold pointers into the strings
        // of m_keys and m_streams, and a later push_back could move those strings.
        for (size_t i = 0; i < m_keys.size(); ++i)
            m_entries.push_back({m_keys[i].c_str(),
                                 reinterpret_cast<const unsigned char*>(m_streams[i].data()),
                                 m_streams[i].size(), m_sizes[i]});
    }
    FrontendAssets assets() const { return FrontendAssets(m_entries); }

private:
    void add(std::string key, const std::string& data, bool damaged = false) {
        // size goes in as the buffer's capacity and comes back as the compressed length, which the
        // resize keeps.
        size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
        std::string out(size, '\0');
        BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                              reinterpret_cast<const uint8_t*>(data.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data()));
        out.resize(size);
        if (damaged) out = "not brotli";
        m_keys.push_back(std::move(key));
        m_streams.push_back(out);
        // A damaged entry records 10, the length of "not brotli".
        m_sizes.push_back(damaged ? 10 : data.size());
    }
    std::vector<std::string> m_keys, m_streams;
    std::vector<size_t> m_sizes;
    std::vector<AssetEntry> m_entries;
};

constexpr const char* kOrigin = "quorvane://localhost";

// Backslashes become slashes, empty and "." parts go, a leading slash is added, but ".." parts
// stay, so such a key matches no table entry.
TEST(AssetKey, NormalisesSeparatorsAndDotsButKeepsParentParts) {
    EXPECT_EQ(asset_key("_app\\version.json"), "/_app/version.json");
    EXPECT_EQ(asset_key("_app//./version.json"), "/_app/version.json");
    EXPECT_EQ(asset_key("/_app/version.json"), "/_app/version.json");
    EXPECT_EQ(asset_key("a/../index.html"), "/a/../index.html");
}

TEST(AssetAnswer, FallbackChainAndContentTypes) {
    FixtureAssets fx;
    auto assets = fx.assets();
    struct Case {
        std::string url;
        std::string body_starts;
        std::string type;
    };
    const std::string entry = "<!doctype html><html><body>entry";
    // Every answer is 200: a missing, damaged, foreign or undecodable request gets the entry page.
    // "/FAVICON.PNG" shows keys are case-sensitive, and "/_app/../favicon.png" that parent parts
    // are never resolved to a file.
    const Case cases[] = {
        {"quorvane://localhost", entry, "text/html"},
        {"quorvane://localhost/", entry, "text/html"},
        {"quorvane://localhost/index.html?x=1#frag", entry, "text/html"},
        {"quorvane://localhost/settings", entry, "text/html"},
        {"quorvane://localhost/settings/", entry, "text/html"},
        {"quorvane://localhost/index", entry, "text/html"},
        {"quorvane://localhost/x.js", entry, "text/html"}, // answered by the entry page
        {"quorvane://localhost/FAVICON.PNG", entry, "text/html"},
        {"quorvane://localhost/favicon.png", "\x89PNG", "image/png"},
        {"quorvane://localhost/_app%2Fversion.json", "{\"version\"", "application/json"},
        {"quorvane://localhost/_app\\version.json", "{\"version\"", "application/json"},
        {"quorvane://localhost/favicon.svg", "<svg", "image/svg+xml"},
        {"quorvane://localhost/quorvane-mark.svg", "<!doctype", "image/svg+xml"},
        {"quorvane://localhost/_app/immutable/entry/start.js", "export", "text/javascript"},
        {"quorvane://localhost/notes.txt", "plain", "text/plain"},
        {"quorvane://localhost/../index.html", entry, "text/html"},
        {"quorvane://localhost/_app/../favicon.png", entry, "text/html"},
        {"quorvane://localhost/settings/broken.js", entry, "text/html"}, // damaged stream
        {"https://elsewhere.example/favicon.png", entry, "text/html"},   // not our origin: root
        {"quorvane://localhost/%FF%FE", entry, "text/html"},
    };
    for (const auto& c : cases) {
        AssetResponse r = answer_asset_request(assets, c.url, kOrigin);
        EXPECT_EQ(r.status, 200) << c.url;
        EXPECT_EQ(r.body.substr(0, c.body_starts.size()), c.body_starts) << c.url;
        EXPECT_EQ(r.content_type, c.type) << c.url;
        // Each answer names the asset origin as the allowed origin and never sets a
        // Content-Security-Policy.
        EXPECT_EQ(r.headers["Access-Control-Allow-Origin"], kOrigin) << c.url;
        EXPECT_EQ(r.headers.count("Content-Security-Policy"), 0u);
    }
}

// With no entry page the fallback itself fails, and the body names the path with its leading and
// trailing slashes removed.
TEST(AssetAnswer, MissingEntryPageIsServerError) {
    FrontendAssets empty({});
    AssetResponse r = answer_asset_request(empty, "quorvane://localhost/settings/", kOrigin);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.body, "asset not found: settings");
}

TEST(PolicyHashes, APageGetsTheScriptsThenItsOwn) {
    const PolicyHash scripts[] = {{PolicyHash::Kind::Script, "'sha256-a'"},
                                  {PolicyHash::Kind::Script, "'sha256-b'"}};
    const PolicyHash inline_index[] = {{PolicyHash::Kind::Script, "'sha256-i'"}};
    const PageHashes pages[] = {{"/index.html", inline_index}};
    FrontendAssets a({}, scripts, pages);
    auto sources = [](const std::vector<PolicyHash>& hashes) {
        std::vector<std::string> out;
        for (const auto& h : hashes)
            out.emplace_back(h.source);
        return out;
    };
    // A listed page gets the shared script hashes followed by its own; a page not listed gets only
    // the shared ones.
    EXPECT_EQ(sources(a.policy_hashes("/index.html")),
              (std::vector<std::string>{"'sha256-a'", "'sha256-b'", "'sha256-i'"}));
    EXPECT_EQ(sources(a.policy_hashes("/other.html")),
              (std::vector<std::string>{"'sha256-a'", "'sha256-b'"}));
}

TEST(EmbeddedAssets, HoldTheWholeFrontEndBuild) {
    const FrontendAssets& a = embedded_assets();
    ASSERT_TRUE(a.get("/index.html").has_value());
    ASSERT_TRUE(a.get("/_app/version.json").has_value());
    for (const auto& e : a.entries()) {
        std::string_view key(e.key);
        EXPECT_EQ(key.front(), '/');
        // get decodes the stream, so every entry of the build must decompress.
        ASSERT_TRUE(a.get(key).has_value()) << key; // every stream decodes
    }

    // One policy hash per script file, in table order, each of the script's exact bytes.
    ASSERT_GE(sodium_init(), 0);
    std::vector<std::string> expected;
    for (const auto& e : a.entries()) {
        std::string_view key(e.key);
        // Only .js keys count as script files.
        if (key.size() < 3 || key.substr(key.size() - 3) != ".js") continue;
        std::string bytes = *a.get(key);
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size());
        char b64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
        expected.push_back(std::string("'sha256-") + b64 + "'");
    }
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> got;
    for (const auto& h : a.script_hashes()) {
        EXPECT_EQ(h.kind, PolicyHash::Kind::Script);
        // 53 characters: "'sha256-" is 8, the base64 of a 32-byte digest is 44, and the closing
        // quote is 1.
        EXPECT_EQ(std::string_view(h.source).size(), 53u);
        got.emplace_back(h.source);
    }
    EXPECT_EQ(got, expected);
    // No page has inline-script hashes of its own: every page gets the script list.
    EXPECT_EQ(a.policy_hashes("/index.html").size(), expected.size());

    AssetResponse root = answer_asset_request(a, "quorvane://localhost/", kOrigin);
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.content_type, "text/html");
    // The root URL is answered with index.html's decoded bytes.
    EXPECT_EQ(root.body, *a.get("/index.html"));
    EXPECT_EQ(
        answer_asset_request(a, "quorvane://localhost/_app%2Fversion.json", kOrigin).content_type,
        "application/json");
}

} // namespace
} // namespace qv
