// The updater against a loopback HTTPS server: feeds, downloads, signatures, and the program
// files left exactly as they were whenever an update fails.
#include "update_fixture.hpp"

namespace qv::update_test {
namespace {

// Table-driven check of update attempts. Every signed file is built once up front. Each case then
// points the loopback feed and download routes at its own bodies and calls attempt with its
// running version. A case either installs, so the new contents appear with the expected modes, or
// it fails with a text that begins with the case's prefix and leaves the snapshot exactly as it
// was.
TEST_F(UpdaterTest, FeedsAndReleasesTable) {
    const std::string new_program = program_bytes("new program\n");
    const std::string new_tool = program_bytes("new tool\n");
    // The two members' names differ only in case. The success checks read them back as program and
    // as install / "quorvane".
    std::string archive =
        make_archive(tmp.path(), {{"Quorvane", new_program}, {"quorvane", new_tool}});
    // Made with the configured key and the default arguments. The "newer, pre-hashed" case
    // installs this one.
    Signed good = sign(tmp.path(), archive, secret_of(keys));
    // A valid signature over the right bytes, made for another version or for none.
    Signed signed_old = sign(tmp.path(), archive, secret_of(keys), true, "0.1.2");
    Signed signed_next = sign(tmp.path(), archive, secret_of(keys), true, "0.3.0");
    // The explicit trusted comment has only a timestamp and a file field. So the signature
    // verifies but carries no version, which the "names no version" case expects.
    Signed unversioned =
        sign(tmp.path(), archive, secret_of(keys), true, "", "timestamp:1\tfile:release.tar.gz");
    // These signatures cover a file built by make_release. So their cases serve s.archive, while
    // signed_old, signed_next and unversioned serve the shared archive.
    auto signed_release = [&](const std::vector<Member>& members) {
        return sign(tmp.path(), make_release(tmp.path(), members), secret_of(keys));
    };
    // A name outside the two expected ones. Its 0777 mode does not matter, because the entry's
    // name alone draws the "unexpected entry" refusal.
    Signed unknown_member = signed_release(
        {{"Quorvane", new_program}, {"quorvane", new_tool}, {"libextra.so", new_tool, 0777}});
    Signed replaces_other = signed_release({{"Quorvane", new_program}, {"README", "mine\n"}});
    // Empty contents for the program, which its case rejects as empty before any mode or format
    // check.
    Signed empty_program = signed_release({{"Quorvane", ""}, {"quorvane", new_tool}});
    // A shell script is not a binary for this platform, so the outcome names
    // update::platform_key().
    Signed script_program = signed_release({{"Quorvane", "#!/bin/sh\nrm -rf ~\n"}});
    Signed empty_tool = signed_release({{"Quorvane", new_program}, {"quorvane", ""}});
    // The fourth field declares 100 << 30 = 107,374,182,400 bytes, which is 100 GiB. That is far
    // above the 536,870,912-byte unpack limit that the case's expected text names.
    Signed sparse = signed_release({{"Quorvane", new_program, 0755, 100ull << 30}});
    // An entry called quorvane with no contents and a fifth field naming Quorvane, which the case
    // calls a hard link. It is refused as an unexpected entry even though its name is allowed.
    Signed hard_link =
        signed_release({{"Quorvane", new_program}, {"quorvane", "", 0755, 0, "Quorvane"}});
    // Balanced brackets, so the text is well-formed JSON. Only the 256-level nesting limit can
    // reject it.
    std::string deep = "{\"version\": \"0.2.0\", \"x\": " + std::string(100000, '[') +
                       std::string(100000, ']') + "}";
    // The false fourth argument gives the signature that the "newer, legacy" case installs from a
    // feed whose version is written "v0.2.0".
    Signed legacy = sign(tmp.path(), archive, secret_of(keys), false);
    // Its key id differs from the configured one, so the outcome names the key rather than a
    // failed verification.
    Signed by_other = sign(tmp.path(), archive, secret_of(other));
    // Another key that claims the configured key's id.
    minisign::SecretKey impostor = secret_of(other);
    // With the id copied, the key-id check passes and only the cryptographic check can fail.
    impostor.id = secret_of(keys).id;
    Signed forged = sign(tmp.path(), archive, impostor);
    std::string altered = archive;
    // Flips the lowest bit of the middle byte. The length stays the same, so only the signature
    // check can notice.
    altered[altered.size() / 2] ^= 0x01;
    // The trusted comment changed after signing.
    auto comment_swapped = [&] {
        fs::path f = tmp.path() / "cs";
        write(f, archive);
        std::string text = minisign::sign_file(secret_of(keys), f, "file:a", true).value();
        // "file:a" and "file:b" are both 6 characters, so the signature text keeps its shape. Only
        // the trusted comment's own signature no longer matches.
        text.replace(text.find("file:a"), 6, "file:b");
        // The feed carries signatures as base64 of the signature text, the same form the release
        // tool test checks.
        return minisign::base64(text);
    }();
    Signed without_program = signed_release({{"quorvane", new_tool}});

    // The feed in every case offers this address, and the loop serves each case's file body there.
    std::string url = server.url("/releases/release.tar.gz");
    struct Case {
        const char* name;
        Route feed;
        Route file;
        // Compared as a prefix of the outcome, so variable tails such as a TLS error or a key id
        // need not be spelled out.
        std::string expect; // "" installs; otherwise how the outcome's text begins
        std::string current;
        // Changes options for one case only. The loop restores them right after the attempt.
        std::function<void(update::Options&)> tune;
        Case(const char* name, Route feed, Route file, std::string expect,
             std::string current = "0.1.3", std::function<void(update::Options&)> tune = {})
            : name(name), feed(std::move(feed)), file(std::move(file)), expect(std::move(expect)),
              current(std::move(current)), tune(std::move(tune)) {}
    };
    // Offers version 0.2.0, so each version check in these cases compares the signed version
    // against 0.2.0 while the running version stays 0.1.3.
    auto offer = [&](const Signed& s) { return Route{200, feed("0.2.0", url, s.signature)}; };
    // Version cases follow semantic-version order. A pre-release such as 0.1.3-rc.1 sorts below
    // 0.1.3, so it is not an update. A running 1.0.0-beta.2 is still newer than 0.9.0. The two
    // dripping cases use tune to shrink the deadline or the minimum-rate window to 1 second.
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
        // Drops the previous case's routes so a stale body cannot answer this case.
        server.clear();
        server.route("/updates/latest.json", c.feed);
        server.route("/releases/release.tar.gz", c.file);
        // Restores the original program files before the snapshot. A case that installed would
        // otherwise change the baseline for the next one.
        reset_program();
        auto before = snapshot();
        // The copy is put back right after attempt, so a tune never carries into later cases.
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
            // The new tool ends up 0755.
            EXPECT_EQ(mode_of(install / "quorvane"), 0755u);
        } else {
            // If the outcome is shorter than the prefix, substr returns all of it and the
            // comparison fails. The full outcome is printed either way.
            EXPECT_EQ(outcome.substr(0, c.expect.size()), c.expect) << outcome;
            // An unchanged snapshot shows that a failed update touched no program file.
            EXPECT_EQ(snapshot(), before);
        }
        // Checked in both branches, so neither success nor failure may leave temporary or extra
        // files in the install folder.
        EXPECT_EQ(names_in(install), kFiles);
    }
}

// Three refusals: a certificate only the test's options trust, a host name the certificate does
// not cover, and a plain-HTTP address.
TEST_F(UpdaterTest, CertificateAndHostAreChecked) {
    server.route("/updates/latest.json", {200, feed("0.2.0", "https://localhost/x", "s")});
    update::Options untrusted; // the system's authorities only
    // The loopback certificate is not among the default authorities, so the check must fail.
    auto r = update::check(server.url("/updates/latest.json"), "0.1.3", untrusted);
    ASSERT_FALSE(r.ok());
    // The certificate names localhost, not the address.
    auto by_ip =
        update::check("https://127.0.0.1:" + std::to_string(server.port()) + "/updates/latest.json",
                      "0.1.3", options);
    ASSERT_FALSE(by_ip.ok());
    // The exact error shows the scheme is refused on its own terms rather than by a connection
    // failure.
    auto plain = update::check("http://localhost/updates/latest.json", "0.1.3", options);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), "the release feed is not an HTTPS address");
}

TEST_F(UpdaterTest, ProgressIsReportedInOrderAndAddsUp) {
    // A 300,000-byte body that varies byte to byte, with values 0 to 250, so it is large enough to
    // arrive in several chunks.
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
    // The result holds an optional release; empty means "no update", which the message reports
    // instead of an error.
    ASSERT_TRUE(found.ok() && *found) << (found ? "no update" : found.error());
    EXPECT_EQ((*found)->version, "0.2.0");
    EXPECT_EQ((*found)->date, "2026-12-01T10:00:00Z");
    EXPECT_EQ((*found)->notes, "Fixes");

    std::vector<std::string> events;
    std::uint64_t announced = 0, sum = 0;
    update::Progress p;
    p.started = [&](std::optional<std::uint64_t> n) {
        events.push_back("Started");
        // An unknown length is recorded as 0, which would then fail the size check below.
        announced = n.value_or(0);
    };
    p.chunk = [&](std::uint64_t n) {
        // Consecutive chunks collapse into one "Progress" event. The expected list therefore
        // checks the order of the callbacks, not the number of chunks.
        if (events.back() != "Progress") events.push_back("Progress");
        sum += n;
    };
    p.finished = [&] { events.push_back("Finished"); };
    auto file = update::download(**found, install, p, options);
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    // Both the announced length and the sum of the chunks must equal the archive's size.
    EXPECT_EQ(announced, archive.size());
    EXPECT_EQ(sum, archive.size());
    EXPECT_EQ(read(*file), archive);
    ASSERT_TRUE(update::install(*file, **found, pubkey, program, options).ok());
    EXPECT_EQ(read(program), big);
    // A successful install removes the downloaded file.
    EXPECT_FALSE(fs::exists(*file));

    // Over the size cap: refused while it streams, nothing left behind.
    update::Options small = options;
    // With a 1,000-byte archive, for example, the cap would be 500, so the limit is crossed
    // partway through the stream.
    small.max_release_bytes = archive.size() / 2;
    auto before = snapshot();
    // An empty Progress: nothing is reported.
    auto capped = update::download(**found, install, {}, small);
    ASSERT_FALSE(capped.ok());
    EXPECT_NE(capped.error().find("larger than"), std::string::npos) << capped.error();
    // No partial download remains after the refusal.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(UpdaterTest, AFolderThatCannotBeWrittenIsAClearError) {
    std::string archive = make_archive(tmp.path(), {{"Quorvane", program_bytes("new\n")}});
    Signed good = sign(tmp.path(), archive, secret_of(keys));
    server.route("/r.tar.gz", {200, archive});
    // Filled in by hand, so download and install are exercised without a check.
    update::Release release;
    release.url = server.url("/r.tar.gz");
    release.signature = good.signature;
    release.version = "0.2.0";
    release.current_version = "0.1.3";
    // A regular file standing where a folder is expected.
    fs::path not_a_folder = tmp.path() / "plain-file";
    write(not_a_folder, "x");

    auto r = update::download(release, not_a_folder, {}, options);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 returns 0 only when the error begins with this text, which makes it a
    // prefix test.
    EXPECT_EQ(r.error().rfind("cannot write in " + not_a_folder.string(), 0), 0u) << r.error();

    auto before = snapshot();
    auto file = update::download(release, install, {}, options);
    ASSERT_TRUE(file.ok()) << file.error();
    // The program's folder is a regular file, so replacing the program cannot begin.
    auto s = update::install(*file, release, pubkey, not_a_folder / "Quorvane", options);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind("cannot write in", 0), 0u) << s.error();
    EXPECT_EQ(snapshot(), before); // the download is gone too
}

// The version in the signature's trusted comment must be newer than the running one, whatever the
// offered version says.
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
        // Written again on every pass, because install removes the file in both outcomes, as the
        // last check shows.
        write(file, archive);
        update::Release r;
        r.version = c.offered;
        r.current_version = c.running;
        // "v0.2.0" installs against a running 0.1.3, so the leading v is ignored when the signed
        // version is compared.
        r.signature = sign(tmp.path(), archive, secret_of(keys), true, c.signed_version).signature;
        Status s = update::install(file, r, pubkey, program, options);
        EXPECT_EQ(s ? "" : s.error(), c.expect);
        if (!c.expect.empty()) {
            // Only a refusal promises unchanged files; the installing case replaces the program.
            EXPECT_EQ(snapshot(), before);
        }
        EXPECT_EQ(names_in(install), kFiles);
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(UpdaterTest, InstalledFilesAreNeverWritableByGroupOrOthers) {
    // An old program writable by its group, and no tool yet: the archive says 0777 for both.
    write(program, "old program\n", 0775);
    // With the tool removed, install has to create it rather than replace it.
    fs::remove(install / "quorvane");
    std::string archive = make_release(tmp.path(), {{"Quorvane", program_bytes("p\n"), 0777},
                                                    {"quorvane", program_bytes("t\n"), 0777}});
    fs::path file = tmp.path() / "download";
    write(file, archive);
    // The fixture's signed_release, not the lambda from the table test, turns the archive into a
    // signed Release.
    const update::Release r = signed_release(archive);
    ASSERT_TRUE(update::install(file, r, pubkey, program, options).ok());
    EXPECT_EQ(read(program), program_bytes("p\n"));
    // Both the old 0775 program and the archive's 0777 end as 0755. Together with the 0750 kept in
    // the table test, this matches clearing the group and other write bits.
    EXPECT_EQ(mode_of(program), 0755u);
    EXPECT_EQ(read(install / "quorvane"), program_bytes("t\n"));
    EXPECT_EQ(mode_of(install / "quorvane"), 0755u);
}

// Runs the built release tool as a separate process: it makes a key pair, then signs an archive.
TEST(ReleaseTool, SignsTheVersionAndTheArchiveName) {
    TempDir tmp;
    const std::string tool = std::string(QV_BINARY_DIR) + "/tools/quorvane-release";
    // The tool runs with HOME set to the temporary folder.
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
    // The signature is written next to the archive, with ".minisig" appended to its name.
    auto sig = minisign::parse_signature(read(archive.string() + ".minisig"));
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(update::comment_field(sig->trusted_comment, "version"), "1.2.3");
    // The signed file field holds only the archive's file name, not its folder.
    EXPECT_EQ(update::comment_field(sig->trusted_comment, "file"), archive.filename().string());
    auto pub = minisign::parse_public_key(read(tmp.path() / "release.pub"));
    ASSERT_TRUE(pub.ok());
    EXPECT_TRUE(minisign::verify_file(*pub, *sig, archive).ok());
    // Signing also writes a latest.json feed into the temporary folder.
    auto feed = nlohmann::json::parse(read(tmp.path() / "latest.json"));
    // The feed's entry for this platform carries the base64 of the whole signature file.
    EXPECT_EQ(feed["platforms"][update::platform_key()]["signature"],
              minisign::base64(read(archive.string() + ".minisig")));
}

// compare_versions returns -1, 0 or 1, and an empty optional for text that is not a version.
TEST(VersionOrder, Semver) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // The pairs cover these rules: numeric parts compare as numbers (10 > 9), build metadata and a
    // leading v are ignored, a pre-release sorts below its release, numeric identifiers compare as
    // numbers (beta.2 < beta.11), a numeric identifier sorts below an alphanumeric one, and a
    // shorter identifier list sorts first.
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
        // Swapping the arguments must negate the order.
        EXPECT_EQ(update::compare_versions(c.b, c.a), -c.order);
    }
    // Refused inputs: empty text, two or four parts, a leading zero, a non-numeric part, an empty
    // pre-release, and an empty identifier.
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b"})
        EXPECT_FALSE(update::compare_versions(bad, "1.0.0").has_value()) << bad;
}

} // namespace
} // namespace qv::update_test
