// Makes releases: a minisign-format key pair, and for a release archive its signature and
// the feed entry latest.json. The secret key never belongs in the repository.
#include <update/minisign.hpp>
#include <update/release.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace qv;

// Prints the accepted command lines to stderr and returns 2, the exit status for bad arguments,
// kept apart from the 1 that fail returns for errors during the work; callers return its value
// straight out of main.
int usage() {
    std::fputs("usage:\n"
               "  quorvane-release keygen SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
               "  quorvane-release sign --key SECRET_KEY_FILE --version VERSION --url URL\n"
               "                        [--notes TEXT] [--date RFC3339] [--legacy] [--out DIR]\n"
               "                        ARCHIVE\n",
               stderr);
    return 2;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "quorvane-release: %s\n", text.c_str());
    return 1;
}

// A new file only: an existing key is never overwritten.
bool write_new(const fs::path& path, const std::string& text, mode_t mode) {
    // O_CREAT with O_EXCL makes the open fail whenever the path already exists, so running keygen
    // twice cannot replace a key; the mode only applies to a file created here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // A short write counts as failure; fsync and close still run after a failed write, and the
    // result is true only if all three steps succeed.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

bool write_file(const fs::path& path, const std::string& text) {
    // Unlike write_new, this truncates and replaces an existing file; success is read from the
    // stream state after the flush.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string now_rfc3339() {
    std::time_t t = std::time(nullptr);
    char buf[32];
    // Formats the current time in UTC, for example 20 characters for a four-digit year, which fits
    // the 32-byte buffer with its terminator.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return buf;
}

int keygen(const fs::path& secret, const fs::path& pub) {
    auto pair = minisign::generate_key_pair();
    if (!write_new(secret, pair.secret_file, 0600))
        return fail("cannot create " + secret.string() + " (it must not exist yet)");
    if (!write_new(pub, pair.public_file, 0644))
        return fail("cannot create " + pub.string() + " (it must not exist yet)");
    // The build setting QV_UPDATE_PUBKEY takes the public-key file as standard base64.
    std::printf("%s\n", minisign::base64(pair.public_file).c_str());
    return 0;
}

int sign(std::map<std::string, std::string> opts, bool legacy, const fs::path& archive) {
    // A missing required option prints the usage text and exits with 2.
    for (const char* k : {"--key", "--version", "--url"})
        if (!opts.count(k)) return usage();
    // A falsy result from comparing against 0.0.0 is taken to mean the text does not parse as a
    // version.
    if (!update::compare_versions(opts["--version"], "0.0.0"))
        return fail("not a version: " + opts["--version"]);
    std::ifstream in(opts["--key"], std::ios::binary);
    std::stringstream key_text;
    key_text << in.rdbuf();
    // The stream is checked after the read, so a key file that cannot be opened stops here before
    // parsing.
    if (!in) return fail("cannot read " + opts["--key"]);
    auto key = minisign::parse_secret_key(key_text.str());
    if (!key) return fail(key.error());
    std::string name = archive.filename().string();
    std::string version = opts["--version"];
    // Only the signed comment loses a leading v: v1.2.0 is signed as version:1.2.0, while the feed
    // keeps the version as given.
    if (version.rfind('v', 0) == 0) version.erase(0, 1);
    // The version is signed with the archive: the updater installs a release only as the
    // version it was signed for, so an old signed release cannot be offered again as new.
    if (name.find_first_of("\t\n") != std::string::npos)
        return fail("the archive's file name holds a tab or a line break");
    // The comment is tab-separated key:value fields, which is why a tab or line break in the file
    // name is refused first: either would add a field or a line.
    std::string comment = "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" + name +
                          "\tversion:" + version;
    // The last argument is true unless --legacy was given.
    auto sig = minisign::sign_file(*key, archive, comment, !legacy);
    if (!sig) return fail(sig.error());
    fs::path out = opts.count("--out") ? fs::path(opts["--out"]) : archive.parent_path();
    // An archive given as a bare file name has an empty parent path, so the outputs go to the
    // current folder.
    if (out.empty()) out = ".";
    fs::path sig_path = out / (name + ".minisig");
    nlohmann::json feed = {{"version", opts["--version"]},
                           {"notes", opts.count("--notes") ? opts["--notes"] : ""},
                           {"pub_date", opts.count("--date") ? opts["--date"] : now_rfc3339()},
                           {"platforms",
                            {{update::platform_key(),
                              {{"signature", minisign::base64(*sig)}, {"url", opts["--url"]}}}}}};
    if (!write_file(sig_path, *sig)) return fail("cannot write " + sig_path.string());
    if (!write_file(out / "latest.json", feed.dump(2) + "\n"))
        return fail("cannot write " + (out / "latest.json").string());
    std::printf("%s\n%s\n", sig_path.c_str(), (out / "latest.json").c_str());
    return 0;
}

} // namespace

// Any command other than keygen or sign, or a wrong argument count, ends in the usage text.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    if (cmd == "keygen") return argc == 4 ? keygen(argv[2], argv[3]) : usage();
    if (cmd != "sign") return usage();
    std::map<std::string, std::string> opts;
    bool legacy = false;
    std::string archive;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // --legacy is matched before the generic prefix test because it takes no value; every
        // other --option consumes the next argument, and a repeated option keeps its last value.
        if (a == "--legacy") {
            legacy = true;
        } else if (a.rfind("--", 0) == 0) {
            if (i + 1 >= argc) return usage();
            opts[a] = argv[++i];
        } else if (archive.empty()) {
            archive = a;
        } else {
            return usage();
        }
    }
    if (archive.empty()) return usage();
    return sign(std::move(opts), legacy, archive);
}
