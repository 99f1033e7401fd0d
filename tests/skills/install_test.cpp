/*
 * Exercises skill installation into a scratch home: which agent folders get skill files and which
 * get a pointer file holding kBlock, and how existing files and links are kept, replaced, followed
 * or refused. install() runs install_skills_in on the fixture's home with its notice sink, so
 * notices() shows what was reported. Tests set up folders with make() and compare files byte for
 * byte, often installing twice to show that a second run changes nothing. Errors from several
 * files come back as one status joined by "; ".
 */
#include "skills_fixture.hpp"

#include <skills/install.hpp>
#include <skills/texts.hpp>

#include <sys/stat.h>

#include <functional>
#include <map>

namespace qv {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

// A string copy of the block every pointer file must hold, so it can be compared and concatenated.
const std::string kBlock(kPointerBlock);

// Every regular file under `root` with its content, links listed by their target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        // Links are checked first, so a linked entry is recorded by its target path instead of its
        // content.
        if (e.is_symlink())
            out[rel] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            out[rel] = read_file(e.path());
        else
            out[rel] = "<dir>";
    }
    return out;
}

class Install : public test::SkillsHome {
protected:
    Status install() { return install_skills_in(home(), sink()); }
};

TEST_F(Install, EachCombinationOfAgentFolders) {
    const char* all[] = {".claude", ".codex", ".agents", ".config/opencode", ".gemini"};
    // Each of the 32 masks picks a subset of the five folders: bit i creates all[i].
    for (unsigned mask = 0; mask < 32; ++mask) {
        fs::remove_all(home());
        fs::create_directories(home());
        for (unsigned i = 0; i < 5; ++i)
            if (mask & (1u << i)) fs::create_directories(home() / all[i]);
        ASSERT_TRUE(install()) << mask;
        // Bit 1 gives skills under the first folder's skills. Any of bits 2, 4 or 8 gives skills
        // under .agents/skills, which those three share. Bit 16 gives no skills.
        const bool claude = mask & 1, agents = mask & (2 | 4 | 8);
        for (const auto& [folder, active] :
             {std::pair{".claude/skills", claude}, std::pair{".agents/skills", agents}}) {
            for (const auto& skill : skills()) {
                const fs::path f = home() / folder / skill.name / "SKILL.md";
                EXPECT_EQ(fs::exists(f), active) << mask << f;
                if (active) {
                    EXPECT_EQ(read_file(f), skill.text);
                }
            }
        }
        // Each pointer file exists exactly when its bit is set. The .agents folder (bit 4) gets no
        // pointer file, as checked below.
        const std::pair<const char*, unsigned> pointers[] = {{".claude/CLAUDE.md", 1},
                                                             {".codex/AGENTS.md", 2},
                                                             {".config/opencode/AGENTS.md", 8},
                                                             {".gemini/GEMINI.md", 16}};
        for (const auto& [file, bit] : pointers) {
            EXPECT_EQ(fs::exists(home() / file), (mask & bit) != 0) << mask << file;
            if (mask & bit) {
                EXPECT_EQ(read_file(home() / file), kBlock);
            }
        }
        EXPECT_FALSE(fs::exists(home() / ".agents/AGENTS.md"));
        // A clean install reports no notices.
        EXPECT_EQ(notices(), "");
    }
}

TEST_F(Install, SecondRunChangesNoByte) {
    make({".claude", ".codex", ".gemini"});
    write_file(home() / ".codex/AGENTS.md", "# mine\n");
    ASSERT_TRUE(install());
    const auto first = snapshot(home());
    ASSERT_TRUE(install());
    EXPECT_EQ(snapshot(home()), first);
    // The user's text keeps its bytes and the block follows it after two added newlines; the
    // second run finds the block and changes nothing.
    EXPECT_EQ(read_file(home() / ".codex/AGENTS.md"), "# mine\n\n\n" + kBlock);
}

// The first line decides. The base skill, with a v8 marker padded by spaces and a CR, keeps the
// user's edits, while the manager skill, with a v7 marker, is rewritten.
TEST_F(Install, SkillFilesByFirstLine) {
    make({".claude"});
    const fs::path base = home() / ".claude/skills/quorvane/SKILL.md";
    const fs::path manager = home() / ".claude/skills/quorvane-manager/SKILL.md";
    const std::string edited = "  <!-- quorvane-skill v8 -->  \r\nmy own edits\n";
    write_file(base, edited);
    write_file(manager, "<!-- quorvane-skill v7 -->\nold text\n");
    write_file(home() / ".claude/skills/quorvane-portal/SKILL.md", "legacy");
    write_file(home() / ".claude/skills/other/SKILL.md", "someone else's");
    ASSERT_TRUE(install());
    EXPECT_EQ(read_file(base), edited);
    EXPECT_EQ(read_file(manager), kQuorvaneManagerSkillText);
    // A skill folder under the portal name is removed, and a folder with an unrelated name is left
    // alone.
    EXPECT_FALSE(fs::exists(home() / ".claude/skills/quorvane-portal"));
    EXPECT_EQ(read_file(home() / ".claude/skills/other/SKILL.md"), "someone else's");

    // Without a readable marker line (empty, bytes that are not text, or text with no marker) the
    // file is rewritten.
    for (const std::string bad : {"", "\xff\xfe", "no marker\n"}) {
        write_file(base, bad);
        ASSERT_TRUE(install());
        EXPECT_EQ(read_file(base), kQuorvaneSkillText);
    }
}

// Bit 16's folder alone gets only its pointer file, and no skill folder is made.
TEST_F(Install, OnlyGeminiCreatesNoSkillFolder) {
    make({".gemini"});
    ASSERT_TRUE(install());
    EXPECT_FALSE(fs::exists(home() / ".claude"));
    EXPECT_FALSE(fs::exists(home() / ".agents"));
    EXPECT_EQ(read_file(home() / ".gemini/GEMINI.md"), kBlock);
}

TEST_F(Install, PointerFileTable) {
    // S3 and S8 are start markers of two versions, and E is the end marker.
    const std::string S8 = "<!-- quorvane:start v8 -->", S3 = "<!-- quorvane:start v3 -->",
                      E = "<!-- quorvane:end -->";
    // Content of only whitespace is replaced by the block. Other text gets two newlines and the
    // block appended. A start-to-end block is replaced in place, and when two start markers come
    // before one end, the later start opens the block. An end marker with no start gets a new
    // block appended.
    struct Case {
        std::string before, after;
    } cases[] = {
        {"", kBlock},
        {" \n\t\n", kBlock},
        {"one line\n", "one line\n\n\n" + kBlock},
        {"no line feed", "no line feed\n\n" + kBlock},
        {"top\n" + S3 + "\nold\n" + E + "\nbottom\n", "top\n" + kBlock + "\nbottom\n"},
        {"a\n" + S3 + "\nx\n" + S3 + "\ny\n" + E + "\nz", "a\n" + S3 + "\nx\n" + kBlock + "\nz"},
        {"x\n" + E + "\n", "x\n" + E + "\n\n\n" + kBlock},
        // A stray end marker before the real block no longer hides it.
        {E + "\nnotes\n\n" + S8 + "\nold\n" + E, E + "\nnotes\n\n" + kBlock},
    };
    make({".gemini"});
    const fs::path f = home() / ".gemini/GEMINI.md";
    // Each case is installed twice: the second run must find its own block and leave the file as
    // the first run did.
    for (const auto& c : cases) {
        write_file(f, c.before);
        ASSERT_TRUE(install());
        EXPECT_EQ(read_file(f), c.after) << c.before;
        ASSERT_TRUE(install());
        EXPECT_EQ(read_file(f), c.after) << "second run: " << c.before;
    }
}

TEST_F(Install, UnreadablePointerFileIsReportedAndKept) {
    make({".claude", ".codex", ".gemini"});
    write_file(home() / ".gemini/GEMINI.md", "bad \xff\xfe bytes");
    fs::create_directories(home() / ".claude/CLAUDE.md"); // a folder where the file belongs
    // Errors are gathered, not stopped at the first: the folder at one pointer path and the bad
    // bytes in another are both reported, while the remaining pointer file and the skill files are
    // still written.
    const Status st = install();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), (home() / ".claude/CLAUDE.md").string() + ": Is a directory; " +
                              (home() / ".gemini/GEMINI.md").string() +
                              ": stream did not contain valid UTF-8");
    EXPECT_EQ(read_file(home() / ".gemini/GEMINI.md"), "bad \xff\xfe bytes");
    EXPECT_EQ(read_file(home() / ".codex/AGENTS.md"), kBlock);
    EXPECT_EQ(read_file(home() / ".claude/skills/quorvane/SKILL.md"), kQuorvaneSkillText);
}

// A FIFO once hung every start, and a link to /dev/zero was read until memory ran out.
TEST_F(Install, FifosAndEndlessFilesAreUnreadable) {
    make({".claude", ".codex", ".gemini"});
    const fs::path skill = home() / ".claude/skills/quorvane/SKILL.md";
    fs::create_directories(skill.parent_path());
    ASSERT_EQ(::mkfifo(skill.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((home() / ".gemini/GEMINI.md").c_str(), 0600), 0);
    // Both FIFOs and the link to /dev/zero must be refused by type before any read, or install
    // would block or read without end.
    fs::create_symlink("/dev/zero", home() / ".codex/AGENTS.md");
    const Status st = install();
    ASSERT_FALSE(st);
    // Only the pointer files are reported; the FIFO in the skill's place is not an error.
    EXPECT_EQ(st.error(), (home() / ".codex/AGENTS.md").string() + ": not a regular file; " +
                              (home() / ".gemini/GEMINI.md").string() + ": not a regular file");
    // The skill file is unreadable, so it is written afresh; the pointer files stay as they are.
    EXPECT_EQ(read_file(skill), kQuorvaneSkillText);
    EXPECT_TRUE(fs::is_fifo(home() / ".gemini/GEMINI.md"));
    EXPECT_EQ(fs::read_symlink(home() / ".codex/AGENTS.md"), "/dev/zero");
    EXPECT_EQ(read_file(home() / ".claude/CLAUDE.md"), kBlock);
}

// Whatever stands in place of a skill file, the write never goes through it: a link is
// replaced by a regular file and the place it named keeps what it was.
TEST_F(Install, SkillFilesAreNeverWrittenThroughALink) {
    make({".claude"});
    const fs::path skill = home() / ".claude/skills/quorvane/SKILL.md";
    const fs::path fifo = outside() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_file(outside() / "mine.md", "outside file\n");
    struct Case {
        const char* label;
        fs::path link_target;
        std::function<void()> unchanged; // checks the place the link named
    } cases[] = {
        {"FIFO", fifo, [&] { EXPECT_TRUE(fs::is_fifo(fifo)); }},
        {"character device", char_device(),
         [&] { EXPECT_TRUE(fs::is_character_file(char_device())); }},
        {"file outside home", outside() / "mine.md",
         [&] { EXPECT_EQ(read_file(outside() / "mine.md"), "outside file\n"); }},
        {"dangling", outside() / "gone.md",
         [&] { EXPECT_FALSE(fs::exists(fs::symlink_status(outside() / "gone.md"))); }},
    };
    // Each case puts a link to another kind of target where the skill file belongs, and install
    // must replace the link itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::create_directories(skill.parent_path());
        fs::remove(skill);
        fs::create_symlink(c.link_target, skill);
        ASSERT_TRUE(install());
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(skill)));
        EXPECT_EQ(read_file(skill), kQuorvaneSkillText);
        c.unchanged();
    }

    // A skill's folder that is a link is replaced by a folder of ours, the linked one untouched.
    fs::remove_all(skill.parent_path());
    fs::create_directory(outside() / "skill");
    fs::create_directory_symlink(outside() / "skill", skill.parent_path());
    ASSERT_TRUE(install());
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(skill.parent_path())));
    EXPECT_EQ(read_file(skill), kQuorvaneSkillText);
    EXPECT_TRUE(fs::is_empty(outside() / "skill"));

    // A folder in place of the file is refused, and stays.
    fs::remove(skill);
    fs::create_directory(skill);
    const Status st = install();
    ASSERT_FALSE(st);
    // The error is the bare path and the system's text, and the folder is neither removed nor
    // entered.
    EXPECT_EQ(st.error(), skill.string() + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(skill));
}

// A pointer file kept elsewhere in the home folder is followed, but only into a regular file
// or to where nothing is yet.
TEST_F(Install, LinkedPointerFileIsWrittenOnlyIntoARegularFile) {
    make({".claude", "dotfiles"});
    const fs::path pointer = home() / ".claude/CLAUDE.md";
    const fs::path fifo = home() / "dotfiles/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A pointer file linked to a FIFO inside the home is refused with an error, and the FIFO
    // stays.
    fs::create_symlink(fifo, pointer);
    Status st = install();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), pointer.string() + ": not a regular file");
    EXPECT_TRUE(fs::is_fifo(fifo));

    fs::remove(pointer);
    fs::create_symlink("../dotfiles/CLAUDE.md", pointer); // dangling, inside home
    // A dangling link inside the home is written through: the link stays and the file is created
    // where it points.
    ASSERT_TRUE(install());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(pointer)));
    EXPECT_EQ(read_file(home() / "dotfiles/CLAUDE.md"), kBlock);
}

TEST_F(Install, SkillWriteFailureIsOneItem) {
    make({".claude"});
    // A regular file where the base skill's folder belongs makes only that skill fail. The error
    // is one item for its SKILL.md with no "; " join, and the other skill and the pointer file are
    // still written.
    write_file(home() / ".claude/skills/quorvane", "a file where the folder belongs");
    const Status st = install();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().rfind((home() / ".claude/skills/quorvane/SKILL.md").string() + ": ", 0),
              0u)
        << st.error();
    EXPECT_EQ(st.error().find(';'), std::string::npos);
    EXPECT_EQ(read_file(home() / ".claude/skills/quorvane-manager/SKILL.md"),
              kQuorvaneManagerSkillText);
    EXPECT_EQ(read_file(home() / ".claude/CLAUDE.md"), kBlock);
}

// Links leading outside the home are left as they are and noted: a link to an existing file, a
// dangling link, and a pointer folder that is itself a link. Install still succeeds.
TEST_F(Install, LinksOutsideHomeAreSkipped) {
    make({".claude", ".codex", ".gemini"});
    write_file(outside() / "CLAUDE.md", "outside file\n");
    fs::create_symlink(outside() / "CLAUDE.md", home() / ".claude/CLAUDE.md");
    // Dangling: writing through it would create a file outside the home folder.
    fs::create_symlink(outside() / "AGENTS.md", home() / ".codex/AGENTS.md");
    fs::remove_all(home() / ".gemini");
    fs::create_directory_symlink(outside(), home() / ".gemini");
    ASSERT_TRUE(install());
    EXPECT_EQ(read_file(outside() / "CLAUDE.md"), "outside file\n");
    EXPECT_FALSE(fs::exists(outside() / "AGENTS.md"));
    EXPECT_FALSE(fs::exists(outside() / "GEMINI.md"));
    // One notice per skipped pointer file, in folder order.
    EXPECT_EQ(notices(), "quorvane: skipping pointer write outside home: " +
                             (home() / ".claude/CLAUDE.md").string() + "\n" +
                             "quorvane: skipping pointer write outside home: " +
                             (home() / ".codex/AGENTS.md").string() + "\n" +
                             "quorvane: skipping pointer write outside home: " +
                             (home() / ".gemini/GEMINI.md").string() + "\n");
}

// The write follows the link into the file it names: the link stays, and the file keeps mode 0640
// and gets the block appended.
TEST_F(Install, LinkInsideHomeIsWrittenThroughAndKeepsMode) {
    make({".claude", "dotfiles"});
    write_file(home() / "dotfiles/CLAUDE.md", "# mine\n");
    ::chmod((home() / "dotfiles/CLAUDE.md").c_str(), 0640);
    fs::create_symlink("../dotfiles/CLAUDE.md", home() / ".claude/CLAUDE.md");
    ASSERT_TRUE(install());
    EXPECT_TRUE(fs::is_symlink(home() / ".claude/CLAUDE.md"));
    EXPECT_EQ(read_file(home() / "dotfiles/CLAUDE.md"), "# mine\n\n\n" + kBlock);
    struct stat st {};
    ASSERT_EQ(::stat((home() / "dotfiles/CLAUDE.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home() / "dotfiles"), fs::directory_iterator()),
              1);
}

// Only the exact value "1" turns off install_skills. Spaces around it, other values, empty and
// unset all install.
TEST_F(Install, EnvironmentSwitchIsExactlyOne) {
    make({".gemini"});
    const fs::path f = home() / ".gemini/GEMINI.md";
    struct Case {
        std::optional<std::string> value;
        bool installs;
    } cases[] = {{"1", false}, {std::nullopt, true}, {"true", true}, {"0", true},
                 {" 1", true}, {"1 ", true},         {"", true}};
    for (const auto& c : cases) {
        fs::remove(f);
        test::ScopedEnv off("QUORVANE_NO_INSTALL_SKILLS", c.value);
        std::ostringstream n;
        ASSERT_TRUE(install_skills(n));
        EXPECT_EQ(fs::exists(f), c.installs) << c.value.value_or("<unset>");
        // The user's request ignores the switch.
        fs::remove(f);
        ASSERT_TRUE(install_skills_for_user(n));
        EXPECT_TRUE(fs::exists(f));
    }
}

// An empty HOME counts as no home even though USERPROFILE names a real folder, for both calls, and
// nothing is written there.
TEST_F(Install, NoHomeFolder) {
    test::ScopedEnv off("QUORVANE_NO_INSTALL_SKILLS", std::nullopt);
    test::ScopedEnv h("HOME", "");
    test::ScopedEnv p("USERPROFILE", home().string());
    make({".gemini"});
    std::ostringstream n;
    EXPECT_EQ(install_skills(n).error(), "no home directory");
    EXPECT_EQ(install_skills_for_user(n).error(), "no home directory");
    EXPECT_FALSE(fs::exists(home() / ".gemini/GEMINI.md"));
}

} // namespace
} // namespace qv
