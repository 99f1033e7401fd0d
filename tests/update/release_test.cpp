// The updater against a loopback HTTPS server: feeds, downloads, signatures, and the program
// files left exactly as they were whenever an update fails.
#include "https_server.hpp"

#include <support/dead_pid.hpp>
#include <support/kill_midway.hpp>
#include <support/run_process.hpp>
#include <support/temp_dir.hpp>
#include <update/minisign.hpp>
#include <update/recovery.hpp>
#include <update/release.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <utime.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::dripping;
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

// The size and SHA-256 of `bytes`, worked out apart from the updater's own reading of files.
update::Digest digest(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr), 1);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return {bytes.size(), hex};
}

// One file of an install killed after its record: `staged` holds `bytes` (what the record
// says the release held, unless `release` says otherwise), and the old target, when there is
// one, gets the second name `backup`.
update::RecordEntry plant_entry(const fs::path& folder, const std::string& target,
                                const std::string& staged, const std::string& bytes,
                                const std::string& backup,
                                std::optional<std::string> release = std::nullopt) {
    write(folder / staged, bytes, 0755);
    if (!backup.empty()) {
        EXPECT_EQ(::link((folder / target).c_str(), (folder / backup).c_str()), 0);
    }
    return {target, staged, backup, digest(release.value_or(bytes))};
}

minisign::SecretKey secret_of(const minisign::KeyPair& pair) {
    return minisign::parse_secret_key(pair.secret_file).value();
}

// A file of this platform's executable format: the test program's own ELF header first.
std::string program_bytes(const std::string& payload) {
    static const std::string header = read("/proc/self/exe").substr(0, 64);
    return header + payload;
}

struct Member {
    Member(std::string name, std::string content, mode_t mode = 0755, std::uint64_t sparse_size = 0,
           std::string link_to = {})
        : name(std::move(name)), content(std::move(content)), mode(mode), sparse_size(sparse_size),
          link_to(std::move(link_to)) {}
    std::string name;
    std::string content;
    mode_t mode;
    std::uint64_t sparse_size; // extended to this size with a hole, stored sparse
    std::string link_to;       // a hard link to this earlier member instead
};

// A release archive holding the given members, made by tar.
std::string make_release(const fs::path& work, const std::vector<Member>& members) {
    fs::path stage = work / "stage";
    fs::remove_all(stage);
    fs::create_directories(stage);
    std::string names;
    for (const auto& m : members) {
        if (!m.link_to.empty()) {
            fs::create_hard_link(stage / m.link_to, stage / m.name);
            names += " '" + m.name + "'";
            continue;
        }
        write(stage / m.name, m.content, m.mode);
        if (m.sparse_size) {
            EXPECT_EQ(::truncate((stage / m.name).c_str(), static_cast<off_t>(m.sparse_size)), 0);
        }
        names += " '" + m.name + "'";
    }
    fs::path archive = work / "release.tar.gz";
    std::string cmd = "tar -S -czf '" + archive.string() + "' -C '" + stage.string() + "'" + names;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return read(archive);
}

std::string make_archive(const fs::path& work, const std::map<std::string, std::string>& files) {
    std::vector<Member> members;
    for (const auto& [name, content] : files)
        members.push_back({name, content});
    return make_release(work, members);
}

struct Signed {
    std::string archive;
    std::string signature; // base64 of the signature file
};

// Signs as the release tool does; `comment` replaces its trusted comment when given.
Signed sign(const fs::path& work, const std::string& archive, const minisign::SecretKey& key,
            bool prehashed = true, const std::string& version = "0.2.0",
            std::optional<std::string> comment = std::nullopt) {
    fs::path file = work / "to-sign";
    write(file, archive);
    auto sig = minisign::sign_file(
        key, file, comment.value_or("timestamp:1\tfile:release.tar.gz\tversion:" + version),
        prehashed);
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
        write(install / "README", "not ours\n", 0644);
        options.ca_file = server.ca_file();
        pubkey = minisign::base64(keys.public_file);
    }

    // Everything in the install folder, with modes: compared before and after a failure.
    // Links and FIFOs by what they are: reading a FIFO would wait for a writer.
    std::map<std::string, std::pair<std::string, mode_t>> snapshot() {
        std::map<std::string, std::pair<std::string, mode_t>> out;
        for (const auto& e : fs::directory_iterator(install)) {
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            std::string content = S_ISREG(st.st_mode) ? read(e.path())
                                  : S_ISLNK(st.st_mode)
                                      ? "link to " + fs::read_symlink(e.path()).string()
                                      : "not a file";
            out[e.path().filename().string()] = {content, st.st_mode & 07777};
        }
        return out;
    }

    // Check, download, install: the first error text, or "" when the update went in.
    std::string attempt(const std::string& current = "0.1.3") {
        auto found = update::check(server.url("/updates/latest.json"), current, options);
        if (!found) return "check: " + found.error();
        if (!*found) return "no update";
        auto file = update::download(**found, install, {}, options);
        if (!file) return "download: " + file.error();
        auto s = update::install(*file, **found, pubkey, program, options);
        return s ? "" : "install: " + s.error();
    }

    // `archive` as the feed offers it: 0.2.0, signed, over the running 0.1.3.
    update::Release signed_release(const std::string& archive) {
        update::Release r;
        r.version = "0.2.0";
        r.current_version = "0.1.3";
        r.signature = sign(tmp.path(), archive, secret_of(keys)).signature;
        return r;
    }

    void reset_program() {
        write(program, "old program\n", 0750);
        write(install / "quorvane", "old tool\n", 0755);
    }

    const std::set<std::string> kFiles{"Quorvane", "quorvane", "README"};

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
    const std::string new_program = program_bytes("new program\n");
    const std::string new_tool = program_bytes("new tool\n");
    std::string archive =
        make_archive(tmp.path(), {{"Quorvane", new_program}, {"quorvane", new_tool}});
    Signed good = sign(tmp.path(), archive, secret_of(keys));
    // A valid signature over the right bytes, made for another version or for none.
    Signed signed_old = sign(tmp.path(), archive, secret_of(keys), true, "0.1.2");
    Signed signed_next = sign(tmp.path(), archive, secret_of(keys), true, "0.3.0");
    Signed unversioned =
        sign(tmp.path(), archive, secret_of(keys), true, "", "timestamp:1\tfile:release.tar.gz");
    auto signed_release = [&](const std::vector<Member>& members) {
        return sign(tmp.path(), make_release(tmp.path(), members), secret_of(keys));
    };
    Signed unknown_member = signed_release(
        {{"Quorvane", new_program}, {"quorvane", new_tool}, {"libextra.so", new_tool, 0777}});
    Signed replaces_other = signed_release({{"Quorvane", new_program}, {"README", "mine\n"}});
    Signed empty_program = signed_release({{"Quorvane", ""}, {"quorvane", new_tool}});
    Signed script_program = signed_release({{"Quorvane", "#!/bin/sh\nrm -rf ~\n"}});
    Signed empty_tool = signed_release({{"Quorvane", new_program}, {"quorvane", ""}});
    Signed sparse = signed_release({{"Quorvane", new_program, 0755, 100ull << 30}});
    Signed hard_link =
        signed_release({{"Quorvane", new_program}, {"quorvane", "", 0755, 0, "Quorvane"}});
    std::string deep = "{\"version\": \"0.2.0\", \"x\": " + std::string(100000, '[') +
                       std::string(100000, ']') + "}";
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
    Signed without_program = signed_release({{"quorvane", new_tool}});

    std::string url = server.url("/releases/release.tar.gz");
    struct Case {
        const char* name;
        Route feed;
        Route file;
        std::string expect; // "" installs; otherwise how the outcome's text begins
        std::string current;
        std::function<void(update::Options&)> tune;
        Case(const char* name, Route feed, Route file, std::string expect,
             std::string current = "0.1.3", std::function<void(update::Options&)> tune = {})
            : name(name), feed(std::move(feed)), file(std::move(file)), expect(std::move(expect)),
              current(std::move(current)), tune(std::move(tune)) {}
    };
    auto offer = [&](const Signed& s) { return Route{200, feed("0.2.0", url, s.signature)}; };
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
        {"a feed nested 100,000 levels deep",
         {200, deep},
         {200, archive},
         "check: the release feed: nesting deeper than 256 levels"},
        {"an old release offered as new",
         offer(signed_old),
         {200, archive},
         "install: the release's signature is for version 0.1.2, not 0.2.0"},
        {"a later release offered as this one",
         offer(signed_next),
         {200, archive},
         "install: the release's signature is for version 0.3.0, not 0.2.0"},
        {"a signature without a version",
         offer(unversioned),
         {200, archive},
         "install: the release's signature names no version"},
        {"an unknown member",
         offer(unknown_member),
         {200, unknown_member.archive},
         "install: the release holds an unexpected entry: libextra.so"},
        {"a member replacing another file",
         offer(replaces_other),
         {200, replaces_other.archive},
         "install: the release holds an unexpected entry: README"},
        {"an empty program",
         offer(empty_program),
         {200, empty_program.archive},
         "install: the release's Quorvane is empty"},
        {"an empty tool",
         offer(empty_tool),
         {200, empty_tool.archive},
         "install: the release's quorvane is empty"},
        {"a script as the program",
         offer(script_program),
         {200, script_program.archive},
         "install: the release's Quorvane is not a program for " + update::platform_key()},
        {"a sparse member declaring 100 GiB",
         offer(sparse),
         {200, sparse.archive},
         "install: the release unpacks to more than 536870912 bytes"},
        {"a hard link as the tool",
         offer(hard_link),
         {200, hard_link.archive},
         "install: the release holds an unexpected entry: quorvane"},
        {"a download past its deadline", offer(good),
         dripping(archive + std::string(40000, '\0'), 2000, 100),
         "download: the release download took longer than 1 seconds", "0.1.3",
         [](update::Options& o) { o.download_deadline_seconds = 1; }},
        {"a download below the minimum rate", offer(good),
         dripping(archive + std::string(2000, '\0'), 10, 100),
         "download: the release download moved fewer than 1024 bytes a second for 1 seconds",
         "0.1.3", [](update::Options& o) { o.min_rate_seconds = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear();
        server.route("/updates/latest.json", c.feed);
        server.route("/releases/release.tar.gz", c.file);
        reset_program();
        auto before = snapshot();
        const update::Options saved = options;
        if (c.tune) c.tune(options);
        std::string outcome = attempt(c.current);
        options = saved;
        if (c.expect.empty()) {
            EXPECT_EQ(outcome, "");
            EXPECT_EQ(read(program), new_program);
            EXPECT_EQ(read(install / "quorvane"), new_tool);
            // The replaced files keep their modes.
            EXPECT_EQ(mode_of(program), 0750u);
            EXPECT_EQ(mode_of(install / "quorvane"), 0755u);
        } else {
            EXPECT_EQ(outcome.substr(0, c.expect.size()), c.expect) << outcome;
            EXPECT_EQ(snapshot(), before);
        }
        EXPECT_EQ(names_in(install), kFiles);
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
    big = program_bytes(big);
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
    ASSERT_TRUE(update::install(*file, **found, pubkey, program, options).ok());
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

TEST_F(UpdaterTest, AFolderThatCannotBeWrittenIsAClearError) {
    std::string archive = make_archive(tmp.path(), {{"Quorvane", program_bytes("new\n")}});
    Signed good = sign(tmp.path(), archive, secret_of(keys));
    server.route("/r.tar.gz", {200, archive});
    update::Release release;
    release.url = server.url("/r.tar.gz");
    release.signature = good.signature;
    release.version = "0.2.0";
    release.current_version = "0.1.3";
    fs::path not_a_folder = tmp.path() / "plain-file";
    write(not_a_folder, "x");

    auto r = update::download(release, not_a_folder, {}, options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("cannot write in " + not_a_folder.string(), 0), 0u) << r.error();

    auto before = snapshot();
    auto file = update::download(release, install, {}, options);
    ASSERT_TRUE(file.ok()) << file.error();
    auto s = update::install(*file, release, pubkey, not_a_folder / "Quorvane", options);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind("cannot write in", 0), 0u) << s.error();
    EXPECT_EQ(snapshot(), before); // the download is gone too
}

TEST_F(UpdaterTest, SignedVersionMustBeNewerThanTheRunningOne) {
    std::string archive = make_archive(tmp.path(), {{"Quorvane", program_bytes("new\n")}});
    fs::path file = tmp.path() / "download";
    struct Case {
        const char* signed_version;
        const char* offered;
        const char* running;
        std::string expect;
    };
    for (const auto& c : std::vector<Case>{
             {"0.1.3", "0.1.3", "0.1.3",
              "the release's signed version 0.1.3 is not newer than the running 0.1.3"},
             {"0.1.0", "0.1.0", "0.1.3",
              "the release's signed version 0.1.0 is not newer than the running 0.1.3"},
             {"v0.2.0", "0.2.0", "0.1.3", ""},
         }) {
        SCOPED_TRACE(c.signed_version);
        reset_program();
        auto before = snapshot();
        write(file, archive);
        update::Release r;
        r.version = c.offered;
        r.current_version = c.running;
        r.signature = sign(tmp.path(), archive, secret_of(keys), true, c.signed_version).signature;
        Status s = update::install(file, r, pubkey, program, options);
        EXPECT_EQ(s ? "" : s.error(), c.expect);
        if (!c.expect.empty()) {
            EXPECT_EQ(snapshot(), before);
        }
        EXPECT_EQ(names_in(install), kFiles);
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(UpdaterTest, InstalledFilesAreNeverWritableByGroupOrOthers) {
    // An old program writable by its group, and no tool yet: the archive says 0777 for both.
    write(program, "old program\n", 0775);
    fs::remove(install / "quorvane");
    std::string archive = make_release(tmp.path(), {{"Quorvane", program_bytes("p\n"), 0777},
                                                    {"quorvane", program_bytes("t\n"), 0777}});
    fs::path file = tmp.path() / "download";
    write(file, archive);
    const update::Release r = signed_release(archive);
    ASSERT_TRUE(update::install(file, r, pubkey, program, options).ok());
    EXPECT_EQ(read(program), program_bytes("p\n"));
    EXPECT_EQ(mode_of(program), 0755u);
    EXPECT_EQ(read(install / "quorvane"), program_bytes("t\n"));
    EXPECT_EQ(mode_of(install / "quorvane"), 0755u);
}

TEST_F(UpdaterTest, AKillAtEachStepIsFinishedOrUndoneByTheNextStart) {
    const std::string new_program = program_bytes("new program\n");
    const std::string new_tool = program_bytes("new tool\n");
    std::string archive =
        make_archive(tmp.path(), {{"Quorvane", new_program}, {"quorvane", new_tool}});
    const update::Release r = signed_release(archive);
    fs::path file = tmp.path() / "download";
    // Step 0: staged, old files under second names, no record yet. 1 and 2: the record is
    // durable and 0 or 1 files are renamed in. 3: both are in, the record still there.
    for (int step = 0; step <= 3; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        reset_program();
        auto before = snapshot();
        write(file, archive);
        ASSERT_TRUE(test::kill_child_at([&](const std::function<void()>& stop) {
            update::Options o = options;
            o.install_step = [&](int k) {
                if (k != step) return;
                stop();
                for (;;)
                    ::pause();
            };
            (void)update::install(file, r, pubkey, program, o);
        }));
        EXPECT_EQ(fs::exists(install / update::kInstallRecord), step > 0);
        EXPECT_GT(names_in(install).size(), kFiles.size()); // staged or backup files
        if (step > 0) {
            // What the verified archive held, by size and SHA-256.
            auto rec = update::parse_record(read(install / update::kInstallRecord));
            ASSERT_TRUE(rec.has_value());
            // It names its installer, by its start too: the pid may come round again.
            EXPECT_TRUE(rec->started.has_value());
            std::map<std::string, std::optional<update::Digest>> digests;
            for (const auto& e : rec->entries)
                digests[e.target] = e.digest;
            EXPECT_EQ(digests,
                      (std::map<std::string, std::optional<update::Digest>>{
                          {"Quorvane", digest(new_program)}, {"quorvane", digest(new_tool)}}));
        }

        Status recovered = update::recover_install(install);
        ASSERT_TRUE(recovered.ok()) << recovered.error();
        if (step == 0) {
            EXPECT_EQ(snapshot(), before);
        } else {
            EXPECT_EQ(read(program), new_program);
            EXPECT_EQ(read(install / "quorvane"), new_tool);
            EXPECT_EQ(mode_of(program), 0750u);
            EXPECT_EQ(mode_of(install / "quorvane"), 0755u);
        }
        EXPECT_EQ(names_in(install), kFiles);
    }
}

// Whether thread `tid` of this process waits in flock(2) now.
bool waits_in_flock(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    return (in >> nr) && nr == SYS_flock;
}

// A start of the recovery in a thread of this process, with what it logs.
struct StartInThread {
    explicit StartInThread(const fs::path& folder)
        : thread([this, folder] {
              tid = static_cast<pid_t>(::syscall(SYS_gettid));
              Status s =
                  update::recover_install(folder, update::shipped_programs(),
                                          [this](const std::string& line) { log.push_back(line); });
              EXPECT_TRUE(s.ok()) << s.error();
              returned = true;
          }) {}
    // Until the start waits for the folder's lock (or, if it takes none, is done).
    void wait_for_the_lock() const {
        while (!returned && !(tid && waits_in_flock(tid)))
            std::this_thread::yield();
    }
    std::atomic<pid_t> tid{0};
    std::atomic<bool> returned{false};
    std::vector<std::string> log;
    std::thread thread;
};

TEST_F(UpdaterTest, AStartInAnotherThreadWaitsForAnInstallsSwap) {
    const std::string new_program = program_bytes("new program\n");
    const std::string new_tool = program_bytes("new tool\n");
    std::string archive =
        make_archive(tmp.path(), {{"Quorvane", new_program}, {"quorvane", new_tool}});
    const update::Release r = signed_release(archive);
    fs::path file = tmp.path() / "download";
    write(file, archive);
    int reached[2], go[2];
    ASSERT_EQ(::pipe(reached), 0);
    ASSERT_EQ(::pipe(go), 0);
    // The install stops with its record written and nothing renamed in yet.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        update::Options o = options;
        o.install_step = [&](int k) {
            char byte = 'r';
            if (k != 1 || ::write(reached[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
                return;
        };
        ::_exit(update::install(file, r, pubkey, program, o).ok() ? 0 : 1);
    }
    char byte;
    ASSERT_EQ(::read(reached[0], &byte, 1), 1);
    StartInThread start(install);
    start.wait_for_the_lock();
    // Returned by now only if it did not wait for the swap.
    const bool returned_after_the_swap = !start.returned;
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    start.thread.join();
    for (int fd : {reached[0], reached[1], go[0], go[1]})
        ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(returned_after_the_swap);
    EXPECT_EQ(read(program), new_program);
    EXPECT_EQ(read(install / "quorvane"), new_tool);
    EXPECT_EQ(names_in(install), kFiles);
}

TEST_F(UpdaterTest, AKillWhileAFailedInstallIsUndoneEndsWithTheOldFiles) {
    std::string archive = make_archive(tmp.path(), {{"Quorvane", program_bytes("new program\n")},
                                                    {"quorvane", program_bytes("new tool\n")}});
    const update::Release r = signed_release(archive);
    fs::path file = tmp.path() / "download";
    const fs::path held = tmp.path() / "held";
    auto tool_staged = [&] {
        auto rec = update::parse_record(read(install / update::kInstallRecord));
        return rec ? install / rec->entries.at(1).staged : fs::path();
    };
    // The program is in when the tool's rename fails; killed before the program is put back,
    // after it, and after both, before the record goes.
    for (int kill_at : {-1, -2, -3}) {
        SCOPED_TRACE("killed at undo step " + std::to_string(kill_at));
        reset_program();
        auto before = snapshot();
        write(file, archive);
        ASSERT_TRUE(test::kill_child_at([&](const std::function<void()>& stop) {
            update::Options o = options;
            o.install_step = [&](int k) {
                // Held elsewhere for a moment: the tool's rename fails.
                if (k == 2) fs::rename(tool_staged(), held);
                if (k != kill_at) return;
                stop();
                for (;;)
                    ::pause();
            };
            (void)update::install(file, r, pubkey, program, o);
        }));
        // Back as after a rename that failed for a passing reason: the next start could rename
        // it in, and would, if the record did not say the install was being undone.
        fs::rename(held, tool_staged());
        ASSERT_TRUE(update::recover_install(install).ok());
        EXPECT_EQ(snapshot(), before);
    }
}

// A record names files the release did not hold, or comes from an older build that kept no
// digests: only files that match go in, and otherwise the old programs are put back.
TEST_F(UpdaterTest, RecoveryFinishesOnlyStagedFilesThatMatchTheirDigests) {
    const std::string new_program = program_bytes("new program\n");
    const std::string new_tool = program_bytes("new tool\n");
    const std::string old_program = read(program);
    const std::string old_tool = read(install / "quorvane");
    struct Case {
        const char* what;
        // Plants the killed install of `pid` with staged names `ps` (program) and `ts` (tool)
        // and backups `pb`, `tb`; returns its record.
        std::function<update::InstallRecord(long, const std::string&, const std::string&,
                                            const std::string&, const std::string&)>
            plant;
        bool finished;    // else the old program is back
        const char* said; // in the error, or "" when there is none
        // What the tool's name holds afterwards; none: no file.
        std::optional<std::string> tool_after;
    };
    const std::vector<Case> cases = {
        {"both match",
         [&](long pid, auto& ps, auto& ts, auto& pb, auto& tb) {
             return update::InstallRecord{pid,
                                          {plant_entry(install, "Quorvane", ps, new_program, pb),
                                           plant_entry(install, "quorvane", ts, new_tool, tb)}};
         },
         true, "", new_tool},
        {"a 7-byte text staged as the tool",
         [&](long pid, auto& ps, auto& ts, auto& pb, auto& tb) {
             return update::InstallRecord{
                 pid,
                 {plant_entry(install, "Quorvane", ps, new_program, pb),
                  plant_entry(install, "quorvane", ts, "garbage", tb, new_tool)}};
         },
         false, "is not the release's quorvane; the old program was kept", old_tool},
        {"the program renamed in, the tool cut short",
         [&](long pid, auto& ps, auto& ts, auto& pb, auto& tb) {
             auto p = plant_entry(install, "Quorvane", ps, new_program, pb);
             fs::rename(install / ps, program);
             return update::InstallRecord{
                 pid,
                 {p, plant_entry(install, "quorvane", ts, new_tool.substr(0, 40), tb, new_tool)}};
         },
         false, "is not the release's quorvane", old_tool},
        {"the program renamed in and changed since",
         [&](long pid, auto& ps, auto& ts, auto& pb, auto& tb) {
             auto p = plant_entry(install, "Quorvane", ps, new_program + "x", pb, new_program);
             fs::rename(install / ps, program);
             return update::InstallRecord{pid,
                                          {p, plant_entry(install, "quorvane", ts, new_tool, tb)}};
         },
         false, "Quorvane is not the release's Quorvane", old_tool},
        {"a new tool renamed in, the program's staged file replaced",
         [&](long pid, auto& ps, auto& ts, auto& pb, auto&) {
             fs::remove(install / "quorvane");
             auto t = plant_entry(install, "quorvane", ts, new_tool, "");
             fs::rename(install / ts, install / "quorvane");
             return update::InstallRecord{
                 pid, {plant_entry(install, "Quorvane", ps, new_tool, pb, new_program), t}};
         },
         false, "is not the release's Quorvane", std::nullopt},
        {"an older build's record, killed before its renames",
         [&](long pid, auto& ps, auto& ts, auto& pb, auto& tb) {
             auto p = plant_entry(install, "Quorvane", ps, new_program, pb);
             auto t = plant_entry(install, "quorvane", ts, new_tool, tb);
             p.digest.reset();
             t.digest.reset();
             return update::InstallRecord{pid, {p, t}};
         },
         false, "the record of an older build cannot show that", old_tool},
        {"an older build's record, the program renamed in, a new tool staged",
         [&](long pid, auto& ps, auto& ts, auto& pb, auto&) {
             fs::remove(install / "quorvane");
             auto p = plant_entry(install, "Quorvane", ps, new_program, pb);
             fs::rename(install / ps, program);
             auto t = plant_entry(install, "quorvane", ts, new_tool, "");
             p.digest.reset();
             t.digest.reset();
             return update::InstallRecord{pid, {p, t}};
         },
         false, "the record of an older build cannot show that", std::nullopt},
        // Nothing tells that the tool is the release's: it stays rather than leave none.
        {"an older build's record, the new tool in with no old one, the program staged",
         [&](long pid, auto& ps, auto& ts, auto& pb, auto&) {
             fs::remove(install / "quorvane");
             auto t = plant_entry(install, "quorvane", ts, new_tool, "");
             fs::rename(install / ts, install / "quorvane");
             auto p = plant_entry(install, "Quorvane", ps, new_program, pb, new_tool);
             p.digest.reset();
             t.digest.reset();
             return update::InstallRecord{pid, {p, t}};
         },
         false, "the record of an older build cannot show that", new_tool},
        {"an older build's record with every rename done",
         [&](long pid, auto& ps, auto& ts, auto& pb, auto& tb) {
             auto p = plant_entry(install, "Quorvane", ps, new_program, pb);
             auto t = plant_entry(install, "quorvane", ts, new_tool, tb);
             fs::rename(install / ps, program);
             fs::rename(install / ts, install / "quorvane");
             p.digest.reset();
             t.digest.reset();
             return update::InstallRecord{pid, {p, t}};
         },
         true, "", new_tool},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_program();
        const long pid = test::dead_pid();
        const std::string n = std::to_string(pid);
        auto record =
            c.plant(pid, ".Quorvane.new-" + n + "-aaaaaa", ".quorvane.new-" + n + "-bbbbbb",
                    ".Quorvane.old-" + n + "-0", ".quorvane.old-" + n + "-0");
        ASSERT_TRUE(update::write_record(install, record).ok());
        if (record.entries[0].digest) {
            EXPECT_EQ(read(install / update::kInstallRecord).substr(0, 19), "quorvane-install 2\n");
        }
        Status s = update::recover_install(install);
        if (*c.said) {
            ASSERT_FALSE(s.ok());
            EXPECT_NE(s.error().find(c.said), std::string::npos) << s.error();
        } else {
            EXPECT_TRUE(s.ok()) << s.error();
        }
        EXPECT_EQ(read(program), c.finished ? new_program : old_program);
        auto expected = kFiles;
        if (c.tool_after) {
            EXPECT_EQ(read(install / "quorvane"), *c.tool_after);
        } else {
            expected.erase("quorvane");
        }
        EXPECT_EQ(names_in(install), expected);
        // Settled once: the next start finds nothing to do.
        EXPECT_TRUE(update::recover_install(install).ok());
    }
}

TEST_F(UpdaterTest, RecoveryLeavesALiveInstallAndADamagedRecordAlone) {
    const long live = static_cast<long>(::getppid());
    auto plant = [&](long pid) {
        update::InstallRecord rec{
            pid,
            {plant_entry(install, "Quorvane", ".Quorvane.new-" + std::to_string(pid) + "-abcdef",
                         program_bytes("staged\n"),
                         ".Quorvane.old-" + std::to_string(pid) + "-0")}};
        ASSERT_TRUE(update::write_record(install, rec).ok());
    };
    // Another program's install that is still running: not ours to finish.
    plant(live);
    auto before = snapshot();
    ASSERT_TRUE(update::recover_install(install).ok());
    EXPECT_EQ(snapshot(), before);

    ASSERT_TRUE(update::remove_record(install).ok());
}

// A boot id of the kernel's form that is not this boot's.
const std::string kBoot = "00000000-0000-4000-8000-000000000000";

// A child that sleeps until it is killed: a pid that names a live process.
struct LiveChild {
    LiveChild() : pid(::fork()) {
        if (pid == 0)
            for (;;)
                ::pause();
    }
    ~LiveChild() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;
    const pid_t pid;
};

TEST_F(UpdaterTest, ARecordIsSettledOnceItsInstallerIsGoneThoughItsPidRunsAgain) {
    LiveChild child;
    ASSERT_GT(child.pid, 0);
    const auto now = update::process_start(child.pid);
    ASSERT_TRUE(now.has_value());
    ASSERT_EQ(update::process_start(child.pid), now); // the same process reads the same
    struct Case {
        const char* what;
        std::optional<update::ProcessStart> started; // as the record has it
        bool settled;
    };
    const std::vector<Case> cases = {
        {"its installer still runs", now, false},
        {"its pid now names a process started later",
         update::ProcessStart{now->ticks + 1, now->boot}, true},
        {"its pid names a process of another boot", update::ProcessStart{now->ticks, kBoot}, true},
        // An older build's record has only the pid, and that pid runs.
        {"a record without the installer's start", std::nullopt, false},
    };
    const std::string pid = std::to_string(child.pid);
    const std::string staged = ".Quorvane.new-" + pid + "-abcdef";
    const std::string backup = ".Quorvane.old-" + pid + "-0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_program();
        const std::string old_program = read(program);
        update::InstallRecord rec{
            child.pid,
            {plant_entry(install, "Quorvane", staged, program_bytes("staged\n"), backup)},
            false,
            c.started};
        ASSERT_TRUE(update::write_record(install, rec).ok());
        // The record keeps the start as it was written.
        auto reread = update::parse_record(read(install / update::kInstallRecord));
        ASSERT_TRUE(reread.has_value());
        EXPECT_EQ(reread->started, c.started);
        auto before = snapshot();
        std::vector<std::string> log;
        Status s = update::recover_install(install, update::shipped_programs(),
                                           [&](const std::string& line) { log.push_back(line); });
        ASSERT_TRUE(s.ok()) << s.error();
        ASSERT_EQ(log.size(), 1u);
        if (c.settled) {
            EXPECT_EQ(read(program), program_bytes("staged\n"));
            EXPECT_EQ(names_in(install), kFiles);
            EXPECT_EQ(log[0], "an interrupted update in " + install.string() +
                                  " was finished: the new Quorvane put in");
        } else {
            EXPECT_EQ(snapshot(), before);
            EXPECT_EQ(log[0], "the update of Quorvane in " + install.string() +
                                  " is still being installed by process " + pid +
                                  "; it was left alone");
            ASSERT_TRUE(update::remove_record(install).ok());
            fs::remove(install / staged);
            fs::remove(install / backup);
            EXPECT_EQ(read(program), old_program);
        }
    }
}

TEST_F(UpdaterTest, AStartThatFindsOnlyLeftoversWaitsForTheSwapAndSettlesItFirst) {
    const std::string new_program = program_bytes("new program\n");
    const std::string new_tool = program_bytes("new tool\n");
    std::string archive =
        make_archive(tmp.path(), {{"Quorvane", new_program}, {"quorvane", new_tool}});
    const update::Release r = signed_release(archive);
    fs::path file = tmp.path() / "download";
    write(file, archive);
    // An ended download: this start has something to remove, and no record to read yet.
    const std::string ended = ".update-" + std::to_string(test::dead_pid()) + "-xYz789";
    write(install / ended, "half a download");
    int reached[2], go[2];
    ASSERT_EQ(::pipe(reached), 0);
    ASSERT_EQ(::pipe(go), 0);
    // The install holds the lock with its files staged and no record yet; let go, it writes
    // the record, renames the program in and is killed before the tool.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        update::Options o = options;
        o.install_step = [&](int k) {
            char byte = 'r';
            if (k == 0 && (::write(reached[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1))
                ::_exit(3);
            if (k == 2) {
                if (::write(reached[1], &byte, 1) != 1) ::_exit(3);
                for (;;)
                    ::pause();
            }
        };
        (void)update::install(file, r, pubkey, program, o);
        ::_exit(4);
    }
    char byte;
    ASSERT_EQ(::read(reached[0], &byte, 1), 1);
    StartInThread start(install);
    start.wait_for_the_lock();
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ASSERT_EQ(::read(reached[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    start.thread.join();
    const auto& log = start.log;
    for (int fd : {reached[0], reached[1], go[0], go[1]})
        ::close(fd);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Both new, and nothing the install or the download left.
    EXPECT_EQ(read(program), new_program);
    EXPECT_EQ(read(install / "quorvane"), new_tool);
    EXPECT_EQ(names_in(install), kFiles);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "an interrupted update in " + install.string() +
                          " was finished: the new Quorvane, quorvane put in");
    EXPECT_NE(log[1].find("removed what ended updates left in " + install.string() + ": "),
              std::string::npos)
        << log[1];
    EXPECT_NE(log[1].find(ended), std::string::npos) << log[1];
}

TEST_F(UpdaterTest, AnUnusableRecordIsSetAsideOnceAndNothingElseIsTouched) {
    const std::string dead = std::to_string(test::dead_pid());
    // What a planted record could point at: the user's own files beside the programs.
    write(install / "victim.txt", "the user's file\n");
    write(install / (".victim.txt.new-" + dead + "-abcdef"), "planted\n");
    write(install / (".victim.txt.old-" + dead + "-0"), "planted backup\n");
    write(install / (".Quorvane.new-" + dead + "-abcdef"), "staged\n");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
    };
    auto text = [](std::string t) { return [t](const fs::path& p) { write(p, t); }; };
    const std::vector<Case> cases = {
        {"cut short", text("quorvane-install 1\npid " + dead + "\nQuorvane\t.Quorvane.new-" + dead +
                           "-abcdef\t-")},
        {"a staged name outside the folder",
         text("quorvane-install 1\npid 12\nQuorvane\t../../etc/passwd\t-\n")},
        {"a target outside the folder",
         text("quorvane-install 1\npid 12\n/etc/passwd\t.x.new-12-abcdef\t-\n")},
        {"garbage", text("garbage\n")},
        {"a pid with a leading zero", text("quorvane-install 1\npid 0" + dead +
                                           "\nQuorvane\t.Quorvane.new-0" + dead + "-abcdef\t-\n")},
        {"a digest cut short", text("quorvane-install 2\npid " + dead +
                                    "\nQuorvane\t.Quorvane.new-" + dead + "-abcdef\t-\t7\tabc\n")},
        {"digests in a record of the first form",
         text("quorvane-install 1\npid " + dead + "\nQuorvane\t.Quorvane.new-" + dead +
              "-abcdef\t-\t7\t" + std::string(64, 'a') + "\n")},
        {"a third-form record without its start",
         text("quorvane-install 3\npid " + dead + "\nQuorvane\t.Quorvane.new-" + dead +
              "-abcdef\t-\t7\t" + std::string(64, 'a') + "\n")},
        {"a start that is not a number",
         text("quorvane-install 3\npid " + dead + "\nstarted 0x10 " + kBoot +
              "\nQuorvane\t.Quorvane.new-" + dead + "-abcdef\t-\t7\t" + std::string(64, 'a') +
              "\n")},
        {"a boot id that is not one",
         text("quorvane-install 3\npid " + dead + "\nstarted 12 ../x\nQuorvane\t.Quorvane.new-" +
              dead + "-abcdef\t-\t7\t" + std::string(64, 'a') + "\n")},
        {"another file of the folder",
         text("quorvane-install 1\npid " + dead + "\nvictim.txt\t.victim.txt.new-" + dead +
              "-abcdef\t.victim.txt.old-" + dead + "-0\n")},
        {"longer than any record", text(std::string(128 * 1024, 'x'))},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to a real record",
         [&](const fs::path& p) {
             write(tmp.path() / "elsewhere", "quorvane-install 1\npid " + dead +
                                                 "\nQuorvane\t.Quorvane.new-" + dead +
                                                 "-abcdef\t-\n");
             fs::create_symlink(tmp.path() / "elsewhere", p);
         }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path record = install / update::kInstallRecord;
        c.plant(record);
        auto planted = snapshot();
        Status s = update::recover_install(install);
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.error().find("is damaged; it was kept as .quorvane-install.damaged-1"),
                  std::string::npos)
            << s.error();
        // The same thing under its new name, everything else as it was.
        auto expected = planted;
        expected[".quorvane-install.damaged-1"] = planted[".quorvane-install"];
        expected.erase(".quorvane-install");
        EXPECT_EQ(snapshot(), expected);
        // Reported once: the next start finds no record and leaves the user's files alone.
        EXPECT_TRUE(update::recover_install(install).ok());
        EXPECT_EQ(read(install / "victim.txt"), "the user's file\n");
        fs::remove_all(install / ".quorvane-install.damaged-1");
        write(install / (".Quorvane.new-" + dead + "-abcdef"), "staged\n");
    }
}

TEST_F(UpdaterTest, TheToolAnswersBesideAFifoRecord) {
    // The per-run folder holding the tool is writable from every terminal.
    fs::path built = fs::path(QV_BINARY_DIR) / "quorvane";
    fs::copy_file(built, install / "quorvane", fs::copy_options::overwrite_existing);
    ASSERT_EQ(::mkfifo((install / update::kInstallRecord).c_str(), 0600), 0);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        auto out = test::run_process((install / "quorvane").string(), {"help"},
                                     {"HOME=" + tmp.path().string(), "PATH=/usr/bin:/bin"});
        EXPECT_EQ(out.status, 0) << out.err;
        // Said the first time, when it was set aside, and never again.
        EXPECT_EQ(out.err.find("is damaged") != std::string::npos, call == 0) << out.err;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / update::kInstallRecord)));
}

TEST_F(UpdaterTest, LeftoversOfEndedProcessesAreRemovedAtStart) {
    const std::string dead = std::to_string(test::dead_pid());
    const std::string live = std::to_string(::getppid());
    const std::set<std::string> removed = {
        ".update-" + dead + "-a1B2c3", ".Quorvane.new-" + dead + "-Zz09aa",
        ".quorvane.old-" + dead + "-3", "..quorvane-install.new-" + dead + "-qqqqqq"};
    // Only what this build makes for the two programs: the user's own dotfiles beside them
    // look alike and must stay, whatever their age.
    const std::set<std::string> kept = {
        ".update-" + live + "-a1B2c3", ".Quorvane.new-" + live + "-Zz09aa", ".update-NEW123",
        ".update-OLD123", ".update-backup", ".update-" + dead + "-toolongname", ".config",
        ".env.old-2024-01", ".env.old-" + dead + "-1", ".notes.new-123-abcdef",
        ".notes.new-" + dead + "-abcdef", ".Quorvane.new-abcdef", ".xQuorvane.old-" + dead + "-1",
        ".Quorvane.old-" + dead + "-1x", ".Quorvane.new-" + dead + "-abcdefg",
        // The install never writes a leading zero.
        ".quorvane.old-0" + dead + "-1", ".Quorvane.new-0" + dead + "-Zz09aa",
        ".update-0" + dead + "-a1B2c3", ".quorvane.old-" + dead + "-01"};
    for (const auto& n : removed)
        write(install / n, "x");
    for (const auto& n : kept)
        write(install / n, "x");
    fs::create_directory(install / (".update-" + dead + "-folder"));
    // Not a file the install makes, though its name is: a link is never removed.
    fs::create_symlink("victim.txt", install / (".Quorvane.old-" + dead + "-7"));
    // Old enough that an earlier build removed such names.
    struct utimbuf old_times {
        std::time(nullptr) - 2 * 24 * 3600, std::time(nullptr) - 2 * 24 * 3600
    };
    ::utime((install / ".update-OLD123").c_str(), &old_times);

    ASSERT_TRUE(update::recover_install(install).ok());
    std::set<std::string> expected = kFiles;
    expected.insert(kept.begin(), kept.end());
    expected.insert(".update-" + dead + "-folder");
    expected.insert(".Quorvane.old-" + dead + "-7");
    EXPECT_EQ(names_in(install), expected);
}

TEST_F(UpdaterTest, AKilledDownloadsFileIsRemovedAtTheNextStart) {
    std::string archive = make_archive(tmp.path(), {{"Quorvane", program_bytes("new\n")}});
    server.route("/r.tar.gz", dripping(archive + std::string(64 * 1024, '\0'), 1024, 50));
    update::Release release;
    release.url = server.url("/r.tar.gz");
    ASSERT_TRUE(test::kill_child_at([&](const std::function<void()>& stop) {
        update::Progress p;
        p.chunk = [&](std::uint64_t) {
            stop();
            for (;;)
                ::pause();
        };
        (void)update::download(release, install, p, options);
    }));
    auto left = names_in(install);
    ASSERT_EQ(left.size(), kFiles.size() + 1);
    ASSERT_TRUE(update::recover_install(install).ok());
    EXPECT_EQ(names_in(install), kFiles);
}

TEST(StartUp, EitherProgramFinishesAnInterruptedInstallBeforeAnythingElse) {
    // The tool always; the desktop program where the build has one (without a display it
    // stops right after the recovery, which is what shows it comes first).
    for (const std::string name : {"quorvane", "Quorvane"}) {
        fs::path built = fs::path(QV_BINARY_DIR) / name;
        if (!fs::exists(built)) continue;
        SCOPED_TRACE(name);
        TempDir tmp;
        fs::path folder = tmp.path() / "install";
        fs::create_directories(folder);
        fs::copy_file(built, folder / name);
        // Killed after the record and before its one rename: the old program runs once more.
        const long pid = test::dead_pid();
        const std::string staged = "." + name + ".new-" + std::to_string(pid) + "-AbC123";
        const std::string backup = "." + name + ".old-" + std::to_string(pid) + "-0";
        const std::string next = read(built) + "next";
        ASSERT_TRUE(
            update::write_record(folder, {pid, {plant_entry(folder, name, staged, next, backup)}})
                .ok());
        write(folder / (".update-" + std::to_string(pid) + "-xYz789"), "half a download");

        auto out = test::run_process((folder / name).string(), {"--version"},
                                     {"HOME=" + tmp.path().string(), "QUORVANE_NO_INSTALL_SKILLS=1",
                                      "QUORVANE_LLM=none", "PATH=/usr/bin:/bin"});
        // Said, with what was done, and no failure.
        EXPECT_NE(out.err.find(name + ": an interrupted update in " + folder.string() +
                               " was finished: the new " + name + " put in"),
                  std::string::npos)
            << out.err;
        EXPECT_NE(out.err.find(name + ": removed what ended updates left in " + folder.string() +
                               ": .update-" + std::to_string(pid) + "-xYz789"),
                  std::string::npos)
            << out.err;
        EXPECT_EQ(out.err.find("could not"), std::string::npos) << out.err;
        EXPECT_EQ(read(folder / name), next);
        EXPECT_EQ(names_in(folder), (std::set<std::string>{name}));
    }
}

// Starts `program` `n` times at once (each held at a gate until all are forked) with
// `args`, and waits for all of them; their standard output and error go to /dev/null.
void start_at_once(const fs::path& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, int n) {
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = env;
    for (auto& e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(gate[1]);
            char byte;
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]); // every child reads end-of-file now
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
    }
}

TEST(StartUp, SixToolStartsAtOnceFinishAnInterruptedInstallAllOrNothing) {
    const fs::path built = fs::path(QV_BINARY_DIR) / "quorvane";
    const std::string old_tool = read(built);
    const std::string new_tool = old_tool + "next";
    const std::string new_program = program_bytes("new program\n");
    int lost = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir tmp;
        const fs::path folder = tmp.path() / "install";
        fs::create_directories(folder);
        fs::copy_file(built, folder / "quorvane");
        // Killed after its record: a new tool staged beside the old one's second name, and a
        // program that had no file before.
        const std::string pid = std::to_string(test::dead_pid());
        const std::string tool_staged = ".quorvane.new-" + pid + "-AbC123";
        const std::string tool_backup = ".quorvane.old-" + pid + "-0";
        const std::string program_staged = ".Quorvane.new-" + pid + "-XyZ789";
        ASSERT_TRUE(
            update::write_record(
                folder, {std::stol(pid),
                         {plant_entry(folder, "quorvane", tool_staged, new_tool, tool_backup),
                          plant_entry(folder, "Quorvane", program_staged, new_program, "")}})
                .ok());

        start_at_once(folder / "quorvane", {"--version"},
                      {"HOME=" + tmp.path().string(), "PATH=/usr/bin:/bin"}, 6);
        const auto names = names_in(folder);
        const bool all_new = names == std::set<std::string>{"quorvane", "Quorvane"} &&
                             read(folder / "quorvane") == new_tool &&
                             read(folder / "Quorvane") == new_program;
        const bool all_old =
            names == std::set<std::string>{"quorvane"} && read(folder / "quorvane") == old_tool;
        if (!all_new && !all_old) {
            ++lost;
            std::string left;
            for (const auto& n : names) {
                const std::string held = read(folder / n);
                left += " " + n +
                        (held == new_tool      ? " (new tool)"
                         : held == old_tool    ? " (old tool)"
                         : held == new_program ? " (new program)"
                                               : "");
            }
            ADD_FAILURE() << "left:" << left;
        }
    }
    EXPECT_EQ(lost, 0) << lost << " of 20 rounds ended neither all new nor all old";
}

TEST(StartUp, TheToolKeepsItsOldSelfWhenTheStagedToolIsNotTheRelease) {
    const fs::path built = fs::path(QV_BINARY_DIR) / "quorvane";
    TempDir tmp;
    const fs::path folder = tmp.path() / "install";
    fs::create_directories(folder);
    fs::copy_file(built, folder / "quorvane");
    const std::string pid = std::to_string(test::dead_pid());
    // A 7-byte text where the record's staged tool should be.
    ASSERT_TRUE(
        update::write_record(
            folder, {std::stol(pid),
                     {plant_entry(folder, "quorvane", ".quorvane.new-" + pid + "-AbC123", "garbage",
                                  ".quorvane.old-" + pid + "-0", read(built) + "next")}})
            .ok());
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        auto out = test::run_process((folder / "quorvane").string(), {"help"},
                                     {"HOME=" + tmp.path().string(), "PATH=/usr/bin:/bin"});
        EXPECT_EQ(out.status, 0) << out.err;
        // Said once, when it was undone.
        EXPECT_EQ(out.err.find("is not the release's quorvane; the old program was kept") !=
                      std::string::npos,
                  call == 0)
            << out.err;
    }
    EXPECT_EQ(read(folder / "quorvane"), read(built));
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"quorvane"}));
}

TEST(ReleaseTool, SignsTheVersionAndTheArchiveName) {
    TempDir tmp;
    const std::string tool = std::string(QV_BINARY_DIR) + "/tools/quorvane-release";
    const std::vector<std::string> env = {"HOME=" + tmp.path().string()};
    fs::path key = tmp.path() / "release.key";
    auto made = test::run_process(
        tool, {"keygen", key.string(), (tmp.path() / "release.pub").string()}, env);
    ASSERT_EQ(made.status, 0) << made.err;
    fs::path archive = tmp.path() / "quorvane-1.2.3-linux.tar.gz";
    write(archive, "archive bytes");
    auto signed_ = test::run_process(tool,
                                     {"sign", "--key", key.string(), "--version", "v1.2.3", "--url",
                                      "https://localhost/r.tar.gz", archive.string()},
                                     env);
    ASSERT_EQ(signed_.status, 0) << signed_.err;
    auto sig = minisign::parse_signature(read(archive.string() + ".minisig"));
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(update::comment_field(sig->trusted_comment, "version"), "1.2.3");
    EXPECT_EQ(update::comment_field(sig->trusted_comment, "file"), archive.filename().string());
    auto pub = minisign::parse_public_key(read(tmp.path() / "release.pub"));
    ASSERT_TRUE(pub.ok());
    EXPECT_TRUE(minisign::verify_file(*pub, *sig, archive).ok());
    auto feed = nlohmann::json::parse(read(tmp.path() / "latest.json"));
    EXPECT_EQ(feed["platforms"][update::platform_key()]["signature"],
              minisign::base64(read(archive.string() + ".minisig")));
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
