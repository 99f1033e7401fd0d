/*
 * Tests the durable write path. replace_file writes the text to a temporary file, named by
 * temp_file_name in the target's folder, fsyncs it unless asked not to, and renames it over the
 * target. It returns nothing on success, or a DurableWriteFailure naming the step that failed and
 * its errno. The cases cover the recorded call order, links and files already sitting at temporary
 * names, following or replacing a final link, mode handling, and move_aside for damaged files.
 * They also cover removing temporary files left by ended processes, whose pid temp_file_owner
 * reads back out of the name.
 */
#include <core/durable_file.hpp>
#include <support/dead_pid.hpp>
#include <support/file_contents.hpp>
#include <support/recording_file_calls.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The first temporary name this process would try, built from its own pid; for example, pid 42 and
// "plan.md" give ".plan.md.tmp-42".
std::string own_temp(const std::string& name) {
    return temp_file_name(name, static_cast<long>(::getpid()));
}

// lstat reads a link's own mode rather than its target's, and only the permission bits are kept.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Sorted, because directory_iterator gives no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The data reaches the disk before the rename, or a power cut can leave an empty target; a
// writer that asks for no flush gets none.
TEST(DurableFile, TheTemporaryFileIsFlushedBeforeItsRename) {
    TempDir dir;
    const std::string temp = own_temp("a.txt");
    {
        test::RecordingFileCalls calls;
        ASSERT_FALSE(replace_file(dir.path() / "a.txt", "new"));
        // The rename names the temporary file and the bare target name. No other file call is
        // recorded.
        EXPECT_EQ(calls.calls(),
                  (std::vector<std::string>{"fsync " + temp, "rename " + temp + " a.txt"}));
    }
    {
        test::RecordingFileCalls calls;
        DurableFileOptions options;
        options.sync = false;
        ASSERT_FALSE(replace_file(dir.path() / "a.txt", "newer", options));
        // The same first temporary name is used again, since the earlier rename freed it.
        EXPECT_EQ(calls.calls(), (std::vector<std::string>{"rename " + temp + " a.txt"}));
    }
    EXPECT_EQ(read_file(dir.path() / "a.txt"), "newer");
}

TEST(DurableFile, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
    TempDir t;
    write_file(t.path() / "outside" / "victim", "secret");
    fs::create_directories(t.path() / "notes");
    const fs::path planted = t.path() / "notes" / own_temp("plan.md");
    fs::create_symlink(t.path() / "outside" / "victim", planted);
    // A dangling plant would let the write create a file wherever it points.
    fs::create_symlink(t.path() / "outside" / "created", t.path() / "notes" / own_temp("b.md"));

    for (const char* name : {"plan.md", "b.md"}) {
        // Both writes succeed even though their first temporary name is already taken by a link.
        ASSERT_FALSE(replace_file(t.path() / "notes" / name, "new")) << name;
        EXPECT_EQ(read_file(t.path() / "notes" / name), "new");
    }
    EXPECT_EQ(read_file(t.path() / "outside" / "victim"), "secret");
    EXPECT_FALSE(fs::exists(t.path() / "outside" / "created"));
    EXPECT_TRUE(fs::is_symlink(planted)); // the plant is stepped around, not removed
}

// Names planted ahead of a writer, as many as its retries and more, cost it nothing: each retry
// takes a name nobody can guess.
TEST(DurableFile, PlantedTemporaryNamesNeverMakeAWriteFail) {
    TempDir t;
    const long pid = static_cast<long>(::getpid());
    // The plain name and the numbered names 1 to 400 are all taken before any write.
    write_file(t.path() / temp_file_name("plan.md", pid), "planted");
    for (unsigned n = 1; n <= 400; ++n)
        write_file(t.path() / temp_file_name("plan.md", pid, n), "planted");
    // Twenty writes in a row each succeed, so the retries get past every planted name.
    for (int i = 0; i < 20; ++i) {
        const std::string text = "version " + std::to_string(i);
        ASSERT_FALSE(replace_file(t.path() / "plan.md", text)) << "write " << i;
        EXPECT_EQ(read_file(t.path() / "plan.md"), text);
    }
    // 402 is the 401 planted files plus plan.md itself.
    EXPECT_EQ(names_in(t.path()).size(), 402u) << "the plants stay, no temporary file is left";
}

// A damaged file is moved beside itself under a dated name, never over an earlier copy.
TEST(DurableFile, MoveAsideKeepsEveryCopy) {
    TempDir t;
    // Three moves in a row, each of a freshly written prefs.json, must give three distinct names.
    for (const char* bytes : {"first", "second", "third"}) {
        write_file(t.path() / "prefs.json", bytes);
        auto aside = move_aside(t.path() / "prefs.json");
        ASSERT_TRUE(aside.ok()) << aside.error();
        EXPECT_EQ(aside->extension(), ".json");
        // The new name starts with the stem followed by "-unreadable-" and keeps the original
        // extension.
        EXPECT_EQ(aside->filename().string().rfind("prefs-unreadable-", 0), 0u) << *aside;
        EXPECT_EQ(read_file(*aside), bytes);
    }
    EXPECT_EQ(names_in(t.path()).size(), 3u);
    EXPECT_FALSE(fs::exists(t.path() / "prefs.json"));
    auto missing = move_aside(t.path() / "prefs.json");
    ASSERT_FALSE(missing.ok());
    // A missing source gives the plain strerror text for ENOENT, with no path in it.
    EXPECT_EQ(missing.error(), std::strerror(ENOENT));
}

TEST(DurableFile, LinksAndModesAsTheCallerAsks) {
    TempDir t;
    const fs::path real = t.path() / "real.md";
    const fs::path link = t.path() / "link.md";
    write_file(real, "old");
    ::chmod(real.c_str(), 0640);
    fs::create_symlink("real.md", link);

    DurableFileOptions follow;
    follow.follow_final_link = true;
    // follow_final_link writes through to real.md. The link survives, and the default options
    // leave the 0640 mode in place.
    ASSERT_FALSE(replace_file(link, "through", follow));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "through");
    EXPECT_EQ(mode_of(real), 0640u);

    // Not following: the link itself is replaced by a file; what it named stays.
    ASSERT_FALSE(replace_file(link, "own"));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read_file(link), "own");
    EXPECT_EQ(read_file(real), "through");

    DurableFileOptions fixed;
    fixed.keep_mode = false;
    fixed.new_mode = 0700;
    // With keep_mode off, the file gets new_mode. Umask 022 clears nothing from 0700, so the
    // result is 0700 either way; the old mask is restored right after the write.
    const mode_t mask = ::umask(022);
    ASSERT_FALSE(replace_file(real, "x", fixed));
    ::umask(mask);
    EXPECT_EQ(mode_of(real), 0700u);
    // None of the writes leaves a temporary file behind.
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"link.md", "real.md"}));
}

TEST(DurableFile, FailuresNameTheStepAndLeaveNoTemporaryFile) {
    TempDir t;
    write_file(t.path() / "f", "old");
    // replace_file_with lets the caller fill the temporary file. Returning ENOSPC there fails the
    // write at the Temp step and leaves the old text in place.
    auto failed = replace_file_with(t.path() / "f", [](int) { return ENOSPC; });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->step, DurableWriteFailure::Step::Temp);
    EXPECT_EQ(failed->code, ENOSPC);
    EXPECT_EQ(read_file(t.path() / "f"), "old");

    fs::create_directories(t.path() / "dir" / "inner");
    // Renaming a file over a folder that is not empty fails, so the failure names the Rename step.
    failed = replace_file(t.path() / "dir", "x");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->step, DurableWriteFailure::Step::Rename);

    fs::create_symlink("loop", t.path() / "loop");
    DurableFileOptions follow;
    follow.follow_final_link = true;
    // Resolving the link that names itself fails with ELOOP at the Resolve step, before any
    // temporary file exists.
    failed = replace_file(t.path() / "loop", "x", follow);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->step, DurableWriteFailure::Step::Resolve);
    EXPECT_EQ(failed->code, ELOOP);
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"dir", "f", "loop"}));
}

TEST(DurableFile, TemporaryNameForm) {
    EXPECT_EQ(temp_file_name("plan.md", 42), ".plan.md.tmp-42");
    EXPECT_EQ(temp_file_name("plan.md", 42, 7), ".plan.md.tmp-42-7");
    struct Case {
        const char* name;
        std::optional<long> owner;
    };
    // The owner is the pid after the last ".tmp-", so ".a.tmp-1.md.tmp-9" gives 9. A name is
    // refused without a leading dot, without a stem, or when the pid is 0, holds a non-digit, is
    // empty, is eleven digits long, or has an empty or doubled dash.
    const Case cases[] = {
        {".plan.md.tmp-42", 42},
        {".plan.md.tmp-42-7", 42},
        {".a.tmp-1.md.tmp-9", 9},
        {"plan.md.tmp-42", std::nullopt}, // no leading dot
        {"..tmp-42", std::nullopt},       // no name
        {".plan.md.tmp-", std::nullopt},
        {".plan.md.tmp-0", std::nullopt}, // would address a process group
        {".plan.md.tmp-4x", std::nullopt},
        {".plan.md.tmp-42-", std::nullopt},
        {".plan.md.tmp--42", std::nullopt},
        {".plan.md.tmp-12345678901", std::nullopt},
        {".plan.md", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(temp_file_owner(c.name), c.owner) << c.name;
}

TEST(DurableFile, StaleTemporaryFilesOfEndedProcessesAreRemoved) {
    TempDir t;
    const long dead = static_cast<long>(test::dead_pid());
    write_file(t.path() / temp_file_name("a.md", dead), "stale");
    write_file(t.path() / temp_file_name("b.md", dead, 3), "stale");
    fs::create_symlink("/nonexistent", t.path() / temp_file_name("c.md", dead));
    fs::create_directories(t.path() / temp_file_name("folder.md", dead)); // not ours
    write_file(t.path() / own_temp("mine.md"), "being written");          // this process
    write_file(t.path() / temp_file_name("live.md", 1), "init runs");     // a live process
    write_file(t.path() / "a.md", "note");

    // Three are removed: the two stale files and the dangling link of the dead pid. The folder,
    // this process's file, pid 1's file and the note all stay.
    EXPECT_EQ(remove_stale_temp_files(t.path()), 3u);
    std::vector<std::string> kept{temp_file_name("folder.md", dead), own_temp("mine.md"),
                                  temp_file_name("live.md", 1), "a.md"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(t.path()), kept);
    // A missing folder removes nothing and reports 0.
    EXPECT_EQ(remove_stale_temp_files(t.path() / "missing"), 0u);
}

} // namespace
} // namespace qv
