#include "workspace_env.hpp"

#include <workspace/notes.hpp>
#include <workspace/preferences.hpp>
#include <workspace/workspace_file.hpp>

#include <support/recording_file_calls.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {
namespace {

// A child rewrites one note as fast as it can and is killed with SIGKILL at a random moment;
// afterwards the file must hold one complete version, never a torn or empty one.
TEST(DurableWriteCrash, KilledWriterLeavesOldOrNewContent) {
    TempDir t;
    const std::string versions[] = {"A\n" + std::string(200 << 10, 'a'),
                                    "B\n" + std::string(300 << 10, 'b')};
    ASSERT_TRUE(NotesInner::load(t.path())->write("crash", versions[0]).ok());
    std::mt19937 rng(12345);
    constexpr int kIterations = 30;
    for (int i = 0; i < kIterations; ++i) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            auto store = NotesInner::load(t.path());
            for (unsigned k = 0;; ++k) {
                if (!store->write("crash", versions[k % 2])) ::_exit(2);
                if (k == 0 && ::write(ready[1], "r", 1) != 1) ::_exit(3);
            }
        }
        ::close(ready[1]);
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::usleep(std::uniform_int_distribution<unsigned>(0, 4000)(rng));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);

        auto text = NotesInner::load(t.path())->read("crash");
        ASSERT_TRUE(text) << "iteration " << i;
        ASSERT_TRUE(*text == versions[0] || *text == versions[1])
            << "iteration " << i << ": " << text->size() << " bytes";
    }
}

// Every file the workspace writes reaches the disk before it takes its target's place: the
// rename of each temporary file comes right after that file's flush.
TEST(DurableWriteCrash, EveryWorkspaceFileIsFlushedBeforeItsRename) {
    ScratchHome home;
    auto notes = NotesInner::load(home.notes());
    const std::vector<std::pair<std::string, std::function<bool()>>> writers = {
        {"plan.md", [&] { return notes->write("plan", "text").ok(); }},
        // A name the file-name rule refuses: its file and the names record are both written.
        {".note-names.json", [&] { return notes->write("a/b", "text").ok(); }},
        {"preferences.json",
         [] {
             return set_preferences(json{{"appearance", "Dunkel"}}).ok();
         }},
        {"workspace.json", [] { return save_workspace(json::array()).ok(); }},
    };
    for (const auto& [target, write] : writers) {
        RecordingFileCalls calls;
        ASSERT_TRUE(write()) << target;
        const auto seen = calls.calls();
        bool renamed = false;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].rfind("rename ", 0) != 0) continue;
            const std::string temp = seen[i].substr(7, seen[i].find(' ', 7) - 7);
            ASSERT_GT(i, 0u) << target << ": " << seen[i];
            EXPECT_EQ(seen[i - 1], "fsync " + temp) << target;
            renamed |= seen[i].ends_with(" " + target);
        }
        EXPECT_TRUE(renamed) << target << " was never renamed into place";
    }
}

} // namespace
} // namespace qv::test
