/*
 * Checks write_user_file and remove_file_at_target against a link whose target is each kind of
 * filesystem entry. Both calls follow the link and act on the target only when it is a regular
 * file or absent. Otherwise they return the error text listed for the case and leave both the
 * target and the link as they were.
 */
#include "skills_fixture.hpp"

#include <skills/file_ops.hpp>

#include <sys/stat.h>

namespace qv {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

class UserFile : public test::SkillsHome {};

// A user's file is followed through its links, but written or deleted only where a regular
// file is or nothing is; anything else is refused and left as it was.
TEST_F(UserFile, OnlyARegularFileOrNothingIsWrittenOrDeleted) {
    const fs::path fifo = home() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(home() / "folder");
    write_file(home() / "plain.md", "old\n");
    struct Case {
        const char* label;
        fs::path target; // what the link names
        std::string error;
    } cases[] = {
        {"FIFO", fifo, "not a regular file"},
        {"character device", char_device(), "not a regular file"},
        {"folder", home() / "folder", "Is a directory"},
        {"regular file", home() / "plain.md", ""},
        {"nothing yet", home() / "new.md", ""},
    };
    const fs::path link = home() / "link.md";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(link);
        fs::create_symlink(c.target, link);
        const Status written = write_user_file(link, "new\n");
        // The link itself is never replaced, whether the write succeeds or fails.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        if (c.error.empty()) {
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(read_file(c.target), "new\n");
            ASSERT_TRUE(remove_file_at_target(link));
            EXPECT_FALSE(fs::exists(c.target));
            // Removing a target that is already absent still succeeds, so a removal can be
            // repeated.
            ASSERT_TRUE(remove_file_at_target(link)) << "already gone";
        } else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), c.error);
            const Status removed = remove_file_at_target(link);
            ASSERT_FALSE(removed);
            EXPECT_EQ(removed.error(), c.error);
        }
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_character_file(char_device()));
    EXPECT_TRUE(fs::is_empty(home() / "folder"));
}

} // namespace
} // namespace qv
