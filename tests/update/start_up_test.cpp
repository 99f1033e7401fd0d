// Both programs finish an interrupted install before anything else, also when started at
// once.
#include "update_fixture.hpp"

namespace qv::update_test {
namespace {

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

} // namespace
} // namespace qv::update_test
