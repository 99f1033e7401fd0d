#pragma once

// What the updater's tests share: files, releases, signatures, and a fixture with a loopback
// HTTPS server and an install folder.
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

namespace qv::update_test {

namespace fs = std::filesystem;
using test::dripping;
using test::HttpsServer;
using test::Route;
using test::TempDir;

inline std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    ::chmod(p.c_str(), mode);
}

inline mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

inline std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.insert(e.path().filename().string());
    return out;
}

// The size and SHA-256 of `bytes`, worked out apart from the updater's own reading of files.
inline update::Digest digest(const std::string& bytes) {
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
inline update::RecordEntry plant_entry(const fs::path& folder, const std::string& target,
                                       const std::string& staged, const std::string& bytes,
                                       const std::string& backup,
                                       std::optional<std::string> release = std::nullopt) {
    write(folder / staged, bytes, 0755);
    if (!backup.empty()) {
        EXPECT_EQ(::link((folder / target).c_str(), (folder / backup).c_str()), 0);
    }
    return {target, staged, backup, digest(release.value_or(bytes))};
}

inline minisign::SecretKey secret_of(const minisign::KeyPair& pair) {
    return minisign::parse_secret_key(pair.secret_file).value();
}

// A file of this platform's executable format: the test program's own ELF header first.
inline std::string program_bytes(const std::string& payload) {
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
inline std::string make_release(const fs::path& work, const std::vector<Member>& members) {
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

inline std::string make_archive(const fs::path& work,
                                const std::map<std::string, std::string>& files) {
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
inline Signed sign(const fs::path& work, const std::string& archive, const minisign::SecretKey& key,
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

inline std::string feed(const std::string& version, const std::string& url, const std::string& sig,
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

} // namespace qv::update_test
