#include "workspace_env.hpp"

#include <core/durable_file.hpp>
#include <support/dead_pid.hpp>
#include <workspace/notes.hpp>
#include <workspace/workspace_file.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

namespace qv::test {
namespace {

// A link planted under the name of a note's temporary file must not carry the write out of
// the notes folder.
TEST(TempFiles, NoteWriteStepsAroundAPlantedLink) {
    ScratchHome h;
    spit(h.dir.path() / "victim", "secret");
    std::filesystem::create_directories(h.notes());
    const auto planted = h.notes() / temp_file_name("plan.md", static_cast<long>(::getpid()));
    std::filesystem::create_symlink(h.dir.path() / "victim", planted);

    auto store = NotesInner::load();
    ASSERT_TRUE(store->write("plan", "mine").ok());
    EXPECT_EQ(slurp(h.notes() / "plan.md"), "mine");
    EXPECT_EQ(slurp(h.dir.path() / "victim"), "secret");
    ASSERT_TRUE(store->write("plan", "again").ok());
    EXPECT_EQ(slurp(h.dir.path() / "victim"), "secret");
}

// What a crash leaves is removed at the next load of its folder; a running writer's file
// stays.
TEST(TempFiles, StaleTemporaryFilesGoAtTheNextLoad) {
    ScratchHome h;
    const long dead = static_cast<long>(dead_pid());
    const long own = static_cast<long>(::getpid());
    const auto workspace = h.data() / "workspaces" / "default";
    spit(h.notes() / "plan.md", "kept");
    spit(h.notes() / temp_file_name("plan.md", dead), "torn");
    spit(h.notes() / temp_file_name("other.md", own), "in flight");
    spit(workspace / temp_file_name("workspace.json", dead), "{");
    spit(h.data() / temp_file_name("preferences.json", dead, 2), "{");

    auto store = NotesInner::load();
    EXPECT_EQ(entries_of(h.notes()),
              (std::vector<std::string>{temp_file_name("other.md", own), "plan.md"}));
    EXPECT_EQ(store->list(), std::vector<std::string>{"plan"});

    ASSERT_TRUE(load_workspace().ok());
    EXPECT_EQ(entries_of(workspace), std::vector<std::string>{"notes"});
    EXPECT_EQ(entries_of(h.data()), std::vector<std::string>{"workspaces"});
}

} // namespace
} // namespace qv::test
