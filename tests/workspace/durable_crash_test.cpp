#include "workspace_env.hpp"

#include <workspace/notes.hpp>

#include <gtest/gtest.h>

#include <csignal>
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

} // namespace
} // namespace qv::test
