#include "roles_fixture.hpp"

#include <roles/role.hpp>
#include <roles/role_store.hpp>
#include <support/kill_midway.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {
namespace {

using RoleCrash = RolesHome;

// A child rewrites one role as fast as it can and is killed with SIGKILL at a random moment;
// afterwards each of the role's three files holds one complete version, never a torn one.
TEST_F(RoleCrash, KilledWriterLeavesOldOrNewRoleFiles) {
    const std::string prompts[] = {"A\n" + std::string(200 << 10, 'a'),
                                   "B\n" + std::string(300 << 10, 'b')};
    auto created = create_role("crash", prompts[0]);
    ASSERT_TRUE(created) << created.error();
    const std::string location = home_dir_or_current();
    const std::string id = created->id;
    std::vector<std::string> json_versions, text_versions;
    for (const auto& p : prompts) {
        json_versions.push_back(role_to_json(Role{id, "crash", p}).value());
        text_versions.push_back(role_text(p, location));
    }
    auto is_one_of = [](const std::string& s, const std::vector<std::string>& v) {
        return s == v[0] || s == v[1];
    };

    // Kills land anywhere in one whole update: most of it is reading and building the texts.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(update_role(roles(), location, id, prompts[0]));
    const auto update_us = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - before)
                               .count();
    std::mt19937 rng(4321);
    constexpr int kIterations = 30;
    for (int i = 0; i < kIterations; ++i) {
        unsigned k = 0;
        const auto delay = std::uniform_int_distribution<unsigned>(
            0, static_cast<unsigned>(update_us + update_us / 2))(rng);
        ASSERT_TRUE(kill_writer_midway(
            [&] { return update_role(roles(), location, id, prompts[++k % 2]).ok(); }, delay));

        const auto folder = roles() / id;
        ASSERT_TRUE(is_one_of(read_file(folder / "role.json"), json_versions)) << "iteration " << i;
        ASSERT_TRUE(is_one_of(read_file(folder / "CLAUDE.md"), text_versions)) << "iteration " << i;
        ASSERT_TRUE(is_one_of(read_file(folder / "AGENTS.md"), text_versions)) << "iteration " << i;
    }
    // The next update clears what the killed writers left behind.
    ASSERT_TRUE(update_role(roles(), location, id, prompts[0]));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(roles() / id))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"AGENTS.md", "CLAUDE.md", "role.json"}));
}

// The same fault without a kill: a write that fails part-way (here at the file size limit)
// leaves the role's files as they were.
TEST_F(RoleCrash, WriteFailingPartWayKeepsTheOldFiles) {
    const std::string old_prompt(100 << 10, 'o');
    auto created = create_role("limited", old_prompt);
    ASSERT_TRUE(created) << created.error();
    const auto folder = roles() / created->id;
    const std::string old_json = read_file(folder / "role.json");
    const std::string old_text = read_file(folder / "CLAUDE.md");

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG instead of killing us
        rlimit limit{150 << 10, 150 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto r =
            update_role(roles(), home_dir_or_current(), created->id, std::string(200 << 10, 'n'));
        ::_exit(!r && r.error() == "write role.json: File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(folder / "role.json"), old_json);
    EXPECT_EQ(read_file(folder / "CLAUDE.md"), old_text);
    EXPECT_EQ(read_file(folder / "AGENTS.md"), old_text);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, 3u); // no temporary file left
}

// A create that fails at any of its files (here at the file size limit, as on a full disk)
// leaves no role folder, neither empty nor half written.
TEST_F(RoleCrash, ACreateThatFailsLeavesNoRoleFolder) {
    const std::string prompt(10 << 10, 'p');
    struct Case {
        const char* what;
        rlim_t limit;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"role.json", 1 << 10, "write role.json: File too large"},
        // role.json holds the prompt and a few names; the instructions add more words.
        {"CLAUDE.md", (10 << 10) + 150, "write CLAUDE.md: File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{c.limit, c.limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            auto r = create_role("limited", prompt);
            ::_exit(!r && r.error() == c.error ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::size_t folders = 0;
        std::error_code ec;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(roles(), ec))
            ++folders;
        EXPECT_EQ(folders, 0u);
        auto listed = read_roles();
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_TRUE(listed->empty());
    }
}

} // namespace
} // namespace qv::test
