// An install killed or failed at any step is finished or undone by the next start, under the
// install folder's lock; records that cannot be trusted are settled without touching files.
#include "update_fixture.hpp"

namespace qv::update_test {
namespace {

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

} // namespace
} // namespace qv::update_test
