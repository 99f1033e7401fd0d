// The connection keeps of a request line only the keys in kRequestKeys. A handler that reads
// another key passes its own tests, which hand it whole requests, and finds the key missing
// when the bridge serves it; a key nobody reads any more is kept for nothing.

#include <ipc/handler.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// The top-level keys the bridge's sources read of a request, by the ways they read them.
std::map<std::string, std::string> keys_read_by_sources() {
    const std::regex read(R"re((?:request\.text\(|body\.find\(|)re"
                          R"re((?:text_field|count_field|optional_text)\(body, |)re"
                          R"re(trimmed_text\(request, )"([A-Za-z]+)")re");
    std::map<std::string, std::string> keys; // key -> a file that reads it
    for (const auto& entry : fs::directory_iterator(fs::path(QV_SOURCE_DIR) / "src" / "ipc")) {
        if (entry.path().extension() != ".cpp") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (std::sregex_iterator m(source.begin(), source.end(), read), end; m != end; ++m)
            keys.emplace((*m)[1].str(), entry.path().filename().string());
    }
    return keys;
}

TEST(RequestKeys, TheKeysHandlersReadAreTheKeysTheConnectionKeeps) {
    const std::set<std::string> kept(std::begin(kRequestKeys), std::end(kRequestKeys));
    const auto read = keys_read_by_sources();
    ASSERT_GE(read.size(), 10u) << "the sources are no longer read as this test expects";
    for (const auto& [key, file] : read)
        EXPECT_TRUE(kept.count(key)) << file << " reads \"" << key << "\", which is not kept";
    // The keys every request carries are read through their constants.
    for (const std::string& key : kept) {
        if (key == wire::kCommand || key == wire::kToken || key == wire::kTerminalId) continue;
        EXPECT_TRUE(read.count(key)) << "\"" << key << "\" is kept but no handler reads it";
    }
}

} // namespace
} // namespace qv::test
