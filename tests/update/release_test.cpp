// The updater against a loopback HTTPS server: feeds, downloads, signatures, and the program
// files left exactly as they were whenever an update fails.
#include "https_server.hpp"

#include <support/temp_dir.hpp>
#include <update/minisign.hpp>
#include <update/release.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::HttpsServer;
using test::Route;
using test::TempDir;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    ::chmod(p.c_str(), mode);
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.insert(e.path().filename().string());
    return out;
}

minisign::SecretKey secret_of(const minisign::KeyPair& pair) {
    return minisign::parse_secret_key(pair.secret_file).value();
}

// A release archive holding the given files (name -> content), made by tar.
std::string make_archive(const fs::path& work, const std::map<std::string, std::string>& files) {
    fs::path stage = work / "stage";
    fs::remove_all(stage);
    fs::create_directories(stage);
    std::string names;
    for (const auto& [name, content] : files) {
        write(stage / name, content, 0755);
        names += " '" + name + "'";
    }
    fs::path archive = work / "release.tar.gz";
    std::string cmd = "tar -czf '" + archive.string() + "' -C '" + stage.string() + "'" + names;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return read(archive);
}

struct Signed {
    std::string archive;
    std::string signature; // base64 of the signature file
};

Signed sign(const fs::path& work, const std::string& archive, const minisign::SecretKey& key,
            bool prehashed = true) {
    fs::path file = work / "to-sign";
    write(file, archive);
    auto sig = minisign::sign_file(key, file, "timestamp:1\tfile:release.tar.gz", prehashed);
    EXPECT_TRUE(sig.ok());
    return {archive, minisign::base64(sig.value())};
}

std::string feed(const std::string& version, const std::string& url, const std::string& sig,
                 const std::string& platform = update::platform_key()) {
    nlohmann::json f = {{"version", version},
                        {"notes", "Fixes"},
                        {"pub_date", "2026-12-01T10:00:00Z"},
                        {"platforms", {{platform, {{"signature", sig}, {"url", url}}}}}};
    return f.dump();
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << "the loopback HTTPS server did not start (openssl tool?)";
        fs::create_directories(install);
        write(program, "old program\n", 0750);
        write(install / "quorvane", "old tool\n", 0755);
        options.ca_file = server.ca_file();
        pubkey = minisign::base64(keys.public_file);
    }

    // Everything in the install folder, with modes: compared before and after a failure.
    std::map<std::string, std::pair<std::string, mode_t>> snapshot() {
        std::map<std::string, std::pair<std::string, mode_t>> out;
        for (const auto& e : fs::directory_iterator(install))
            out[e.path().filename().string()] = {read(e.path()), mode_of(e.path())};
        return out;
    }

    // Check, download, install: the first error text, or "" when the update went in.
    std::string attempt(const std::string& current = "0.1.3") {
        auto found = update::check(server.url("/updates/latest.json"), current, options);
        if (!found) return "check: " + found.error();
        if (!*found) return "no update";
        auto file = update::download(**found, install, {}, options);
        if (!file) return "download: " + file.error();
        auto s = update::install(*file, (*found)->signature, pubkey, program, options);
        return s ? "" : "install: " + s.error();
    }

    TempDir tmp;
    fs::path install = tmp.path() / "opt" / "quorvane";
    fs::path program = install / "Quorvane";
    HttpsServer server{tmp.path()};
    update::Options options;
    minisign::KeyPair keys = minisign::generate_key_pair();
    minisign::KeyPair other = minisign::generate_key_pair();
    std::string pubkey;
};

TEST_F(UpdaterTest, FeedsAndReleasesTable) {
    const std::map<std::string, std::string> files = {{"Quorvane", "new program\n"},
                                                      {"quorvane", "new tool\n"}};
    std::string archive = make_archive(tmp.path(), files);
    Signed good = sign(tmp.path(), archive, secret_of(keys));
    Signed legacy = sign(tmp.path(), archive, secret_of(keys), false);
    Signed by_other = sign(tmp.path(), archive, secret_of(other));
    // Another key that claims the configured key's id.
    minisign::SecretKey impostor = secret_of(other);
    impostor.id = secret_of(keys).id;
    Signed forged = sign(tmp.path(), archive, impostor);
    std::string altered = archive;
    altered[altered.size() / 2] ^= 0x01;
    // The trusted comment changed after signing.
    auto comment_swapped = [&] {
        fs::path f = tmp.path() / "cs";
        write(f, archive);
        std::string text = minisign::sign_file(secret_of(keys), f, "file:a", true).value();
        text.replace(text.find("file:a"), 6, "file:b");
        return minisign::base64(text);
    }();
    Signed without_program =
        sign(tmp.path(), make_archive(tmp.path(), {{"quorvane", "x\n"}}), secret_of(keys));

    std::string url = server.url("/releases/release.tar.gz");
    struct Case {
        const char* name;
        Route feed;
        Route file;
        std::string expect; // "" installs; otherwise how the outcome's text begins
        std::string current;
        Case(const char* name, Route feed, Route file, std::string expect,
             std::string current = "0.1.3")
            : name(name), feed(std::move(feed)), file(std::move(file)), expect(std::move(expect)),
              current(std::move(current)) {}
    };
    std::vector<Case> cases = {
        {"newer, pre-hashed", {200, feed("0.2.0", url, good.signature)}, {200, archive}, ""},
        {"newer, legacy", {200, feed("v0.2.0", url, legacy.signature)}, {200, archive}, ""},
        {"pre-release of the running version is older",
         {200, feed("0.1.3-rc.1", url, good.signature)},
         {200, archive},
         "no update"},
        {"equal", {200, feed("0.1.3", url, good.signature)}, {200, archive}, "no update"},
        {"older", {200, feed("0.1.2", url, good.signature)}, {200, archive}, "no update"},
        {"older than a pre-release",
         {200, feed("0.9.0", url, good.signature)},
         {200, archive},
         "no update",
         "1.0.0-beta.2"},
        {"missing platform",
         {200, feed("0.2.0", url, good.signature, "windows-x86_64")},
         {200, archive},
         "check: the release feed has no entry for " + update::platform_key()},
        {"malformed feed",
         {200, "{\"version\": \"0.2.0\","},
         {200, archive},
         "check: the release feed is not valid JSON"},
        {"not a version",
         {200, feed("latest", url, good.signature)},
         {200, archive},
         "check: the release feed's version is not a version: latest"},
        {"feed not found",
         {404, "gone"},
         {200, archive},
         "check: the release feed answered HTTP 404"},
        {"feed server error",
         {503, "busy"},
         {200, archive},
         "check: the release feed answered HTTP 503"},
        {"redirect to plain HTTP",
         {302, "", std::nullopt, "http://localhost:1/updates/latest.json"},
         {200, archive},
         "check: the release feed: "},
        {"release not found",
         {200, feed("0.2.0", url, good.signature)},
         {404, "gone"},
         "download: the release download answered HTTP 404"},
        {"truncated download",
         {200, feed("0.2.0", url, good.signature)},
         {200, archive.substr(0, archive.size() / 2), archive.size()},
         "download: the release download: "},
        {"signed by another key",
         {200, feed("0.2.0", url, by_other.signature)},
         {200, archive},
         "install: the signature was made with key"},
        {"another key under the configured key id",
         {200, feed("0.2.0", url, forged.signature)},
         {200, archive},
         "install: signature verification failed"},
        {"altered file",
         {200, feed("0.2.0", url, good.signature)},
         {200, altered},
         "install: signature verification failed"},
        {"altered trusted comment",
         {200, feed("0.2.0", url, comment_swapped)},
         {200, archive},
         "install: the trusted comment's signature does not match"},
        {"garbage signature",
         {200, feed("0.2.0", url, "bm90IGEgc2lnbmF0dXJl")},
         {200, archive},
         "install: the release's invalid signature"},
        {"release without the program",
         {200, feed("0.2.0", url, without_program.signature)},
         {200, without_program.archive},
         "install: the release does not contain Quorvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear();
        server.route("/updates/latest.json", c.feed);
        server.route("/releases/release.tar.gz", c.file);
        write(program, "old program\n", 0750);
        write(install / "quorvane", "old tool\n", 0755);
        auto before = snapshot();
        std::string outcome = attempt(c.current);
        if (c.expect.empty()) {
            EXPECT_EQ(outcome, "");
            EXPECT_EQ(read(program), "new program\n");
            EXPECT_EQ(read(install / "quorvane"), "new tool\n");
            // The replaced files keep their modes.
            EXPECT_EQ(mode_of(program), 0750u);
            EXPECT_EQ(mode_of(install / "quorvane"), 0755u);
        } else {
            EXPECT_EQ(outcome.substr(0, c.expect.size()), c.expect) << outcome;
            EXPECT_EQ(snapshot(), before);
        }
        EXPECT_EQ(names_in(install), (std::set<std::string>{"Quorvane", "quorvane"}));
    }
}

TEST_F(UpdaterTest, CertificateAndHostAreChecked) {
    server.route("/updates/latest.json", {200, feed("0.2.0", "https://localhost/x", "s")});
    update::Options untrusted; // the system's authorities only
    auto r = update::check(server.url("/updates/latest.json"), "0.1.3", untrusted);
    ASSERT_FALSE(r.ok());
    // The certificate names localhost, not the address.
    auto by_ip =
        update::check("https://127.0.0.1:" + std::to_string(server.port()) + "/updates/latest.json",
                      "0.1.3", options);
    ASSERT_FALSE(by_ip.ok());
    auto plain = update::check("http://localhost/updates/latest.json", "0.1.3", options);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), "the release feed is not an HTTPS address");
}

TEST_F(UpdaterTest, ProgressIsReportedInOrderAndAddsUp) {
    std::string big(300000, 'x');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7919 % 251);
    std::string archive = make_archive(tmp.path(), {{"Quorvane", big}});
    Signed good = sign(tmp.path(), archive, secret_of(keys));
    std::string url = server.url("/r.tar.gz");
    server.route("/updates/latest.json", {200, feed("0.2.0", url, good.signature)});
    server.route("/r.tar.gz", {200, archive});

    auto found = update::check(server.url("/updates/latest.json"), "0.1.3", options);
    ASSERT_TRUE(found.ok() && *found) << (found ? "no update" : found.error());
    EXPECT_EQ((*found)->version, "0.2.0");
    EXPECT_EQ((*found)->date, "2026-12-01T10:00:00Z");
    EXPECT_EQ((*found)->notes, "Fixes");

    std::vector<std::string> events;
    std::uint64_t announced = 0, sum = 0;
    update::Progress p;
    p.started = [&](std::optional<std::uint64_t> n) {
        events.push_back("Started");
        announced = n.value_or(0);
    };
    p.chunk = [&](std::uint64_t n) {
        if (events.back() != "Progress") events.push_back("Progress");
        sum += n;
    };
    p.finished = [&] { events.push_back("Finished"); };
    auto file = update::download(**found, install, p, options);
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    EXPECT_EQ(announced, archive.size());
    EXPECT_EQ(sum, archive.size());
    EXPECT_EQ(read(*file), archive);
    ASSERT_TRUE(update::install(*file, good.signature, pubkey, program, options).ok());
    EXPECT_EQ(read(program), big);
    EXPECT_FALSE(fs::exists(*file));

    // Over the size cap: refused while it streams, nothing left behind.
    update::Options small = options;
    small.max_release_bytes = archive.size() / 2;
    auto before = snapshot();
    auto capped = update::download(**found, install, {}, small);
    ASSERT_FALSE(capped.ok());
    EXPECT_NE(capped.error().find("larger than"), std::string::npos) << capped.error();
    EXPECT_EQ(snapshot(), before);
}

TEST(VersionOrder, Semver) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    for (const auto& c : std::vector<Case>{{"0.2.0", "0.1.3", 1},
                                           {"0.1.10", "0.1.9", 1},
                                           {"1.0.0", "1.0.0+build.5", 0},
                                           {"v1.2.3", "1.2.3", 0},
                                           {"1.0.0-alpha", "1.0.0", -1},
                                           {"1.0.0-alpha", "1.0.0-alpha.1", -1},
                                           {"1.0.0-alpha.beta", "1.0.0-beta", -1},
                                           {"1.0.0-beta.2", "1.0.0-beta.11", -1},
                                           {"1.0.0-rc.1", "1.0.0-beta.11", 1},
                                           {"1.0.0-1", "1.0.0-alpha", -1}}) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(update::compare_versions(c.a, c.b), c.order);
        EXPECT_EQ(update::compare_versions(c.b, c.a), -c.order);
    }
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b"})
        EXPECT_FALSE(update::compare_versions(bad, "1.0.0").has_value()) << bad;
}

} // namespace
} // namespace qv
