#include "workspace_env.hpp"

#include <support/unfit_files.hpp>
#include <workspace/notes.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qv::test {
namespace {

using Lines = std::optional<std::string>;

TEST(SanitizeNoteName, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"Plan A-1_x", "Plan A-1_x"},
        {"Quory: build", "Quory_ build"},
        {"\xC3\x9C"
         "ber/dir",
         "_ber_dir"}, // one "_" per character, not per byte
        {"a.b\\c:d", "a_b_c_d"},
        {"\xF0\x9F\x98\x80", "_"},
        {"\xFF\xFE", "__"}, // each ill-formed byte is one character
        {"tab\there", "tab_here"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(sanitize_note_name(in), out) << in;
}

TEST(NotePath, Table) {
    TempDir t;
    auto store = NotesInner::load(t.path());
    const std::pair<std::string, std::string> cases[] = {
        {"  Plan A  ", "Plan A.md"},
        {"\xC3\x9C"
         "ber/dir",
         "_ber_dir.md"},
        {"   ", "note.md"},
        {"", "note.md"},
        {"..", "__.md"},
    };
    for (const auto& [name, file] : cases)
        EXPECT_EQ(store->note_path(name), t.path() / file);
}

TEST(NotesLoad, KeepsOnlyLowerMdFilesWithUtf8StemAndContent) {
    TempDir t;
    spit(t.path() / "tasks.md", "do it");
    spit(t.path() / "Plan.MD", "no");
    spit(t.path() / "a.b.md", "dotted");
    spit(t.path() / ".md", "hidden");
    spit(t.path() / "latin1.md", "caf\xE9");
    spit(t.path() / "bad\xFF.md", "stem");
    spit(t.path() / "notes.txt", "no");
    spit(t.path() / ".tasks.md.tmp-12", "temp");
    std::filesystem::create_directories(t.path() / "x.md");
    ::mkfifo((t.path() / "pipe.md").c_str(), 0600); // must not block the scan

    auto store = NotesInner::load(t.path());
    EXPECT_EQ(store->list(), (std::vector<std::string>{"a.b", "tasks"}));
    EXPECT_EQ(store->read("a.b"), "dotted");
    EXPECT_EQ(NotesInner::load(t.path() / "missing")->list(), std::vector<std::string>{});
}

// A ".md" file that gives no note once dropped out of the list without a word. It is logged,
// stays exactly as it was (nothing of the user's is moved or deleted), no new note is written
// over it, and the other notes load.
TEST(NotesLoad, AFileThatGivesNoNoteIsLoggedAndLeftAsItIs) {
    for (const auto& c : kUnfitCases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const auto file = t.path() / "bad.md";
        spit(t.path() / "tasks.md", "do it");
        plant(file, c.kind);
        const std::string before = what_stands_at(file);

        ::testing::internal::CaptureStderr();
        auto store = NotesInner::load(t.path());
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(store->list(), std::vector<std::string>{"tasks"});
        EXPECT_EQ(log, "quorvane: " + file.string() + " could not be read (" + c.why +
                           "); it is left as it is and not loaded as a note\n");
        ASSERT_TRUE(store->write("bad", "new").ok());
        EXPECT_EQ(store->read("bad"), "new");
        EXPECT_NE(store->note_path("bad"), file);
        EXPECT_EQ(what_stands_at(file), before);
        // The new note's file does not bear its name: the record says whose it is.
        EXPECT_EQ(entries_of(t.path()),
                  (std::vector<std::string>{".note-names.json", "bad-2.md", "bad.md", "tasks.md"}));
    }
    // A file name that is not UTF-8 names no note either.
    TempDir t;
    spit(t.path() / "bad\xFF.md", "text");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(NotesInner::load(t.path())->list(), std::vector<std::string>{});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quorvane: " + (t.path() / "bad\xFF.md").string() +
                  " could not be read (its name is not UTF-8); it is left as it is and not "
                  "loaded as a note\n");
    EXPECT_EQ(slurp(t.path() / "bad\xFF.md"), "text");
}

TEST(NotesLoad, FolderFollowsHomeRule) {
    {
        ScratchHome h;
        EXPECT_EQ(NotesInner::notes_folder(), h.notes());
    }
    ScopedEnv a("HOME", std::nullopt), b("USERPROFILE", std::nullopt);
    EXPECT_EQ(NotesInner::notes_folder(), ".");

    // Without a home the store works in the current folder.
    TempDir t;
    spit(t.path() / "old.md", "o");
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(t.path());
    auto store = NotesInner::load();
    auto st = store->write("plan", "p");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(store->list(), (std::vector<std::string>{"old", "plan"}));
    EXPECT_EQ(slurp(t.path() / "plan.md"), "p");
}

TEST(NotesStore, WriteReadListDelete) {
    TempDir t;
    auto store = NotesInner::load(t.path() / "notes"); // folder made by the first write
    EXPECT_EQ(store->read("x"), std::nullopt);
    ASSERT_TRUE(store->write("Quory: build", "# hi").ok());
    ASSERT_TRUE(store->write("B", "b").ok());
    ASSERT_TRUE(store->write("B", "b2").ok());
    EXPECT_EQ(store->read("B"), "b2");
    EXPECT_EQ(slurp(t.path() / "notes" / "Quory_ build.md"), "# hi");
    EXPECT_EQ(store->list(), (std::vector<std::string>{"B", "Quory: build"}));

    ASSERT_TRUE(store->delete_note("B").ok());
    EXPECT_FALSE(std::filesystem::exists(t.path() / "notes" / "B.md"));
    auto st = store->delete_note("B");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "no note named 'B'");

    // A file removed by hand still deletes cleanly.
    std::filesystem::remove(t.path() / "notes" / "Quory_ build.md");
    EXPECT_TRUE(store->delete_note("Quory: build").ok());
    EXPECT_TRUE(store->list().empty());

    // After a restart a note comes back under its own name, not its file's.
    ASSERT_TRUE(store->write("Quory: build", "again").ok());
    auto again = NotesInner::load(t.path() / "notes");
    EXPECT_EQ(again->read("Quory: build"), "again");
    EXPECT_EQ(again->read("Quory_ build"), std::nullopt);
}

TEST(NotesStore, ReadLinesTable) {
    TempDir t;
    auto store = NotesInner::load(t.path());
    ASSERT_TRUE(store->write("n", "a\r\nb\nc\n").ok());
    ASSERT_TRUE(store->write("cr", "x\ny\r").ok());
    ASSERT_TRUE(store->write("empty", "").ok());
    using O = std::optional<std::uint64_t>;
    struct Case {
        std::string name;
        O offset, limit;
        Lines expected;
    };
    const Case cases[] = {
        {"n", 0, 2, "a\r\nb\n"},
        {"n", 1, 2, "a\r\nb\n"},
        {"n", std::nullopt, 2, "a\r\nb\n"},
        {"n", 3, std::nullopt, "c\n"},
        {"n", 4, std::nullopt, ""},
        {"n", std::nullopt, 0, ""},
        {"n", std::nullopt, std::nullopt, "a\r\nb\nc\n"},
        {"n", 2, UINT64_MAX, "b\nc\n"},
        {"n", UINT64_MAX, 1, ""},
        {"cr", 2, std::nullopt, "y\r"},
        {"empty", 1, 5, ""},
        {"missing", 1, 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store->read_lines(c.name, c.offset, c.limit), c.expected) << c.name;
}

TEST(NotesStore, EditTable) {
    TempDir t;
    auto store = NotesInner::load(t.path());
    struct Case {
        std::string before, old_text, new_text;
        std::optional<std::string> after; // none: "text not found"
    };
    const Case cases[] = {
        {"x-x", "x", "y", "y-x"},         {"x-x", "", "> ", "> x-x"}, {"abc", "abc", "", ""},
        {"abc", "zz", "y", std::nullopt}, {"", "", "new", "new"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store->write("e", c.before).ok());
        auto st = store->edit("e", c.old_text, c.new_text);
        if (c.after) {
            ASSERT_TRUE(st.ok()) << st.error();
            EXPECT_EQ(store->read("e"), *c.after);
            EXPECT_EQ(slurp(t.path() / "e.md"), *c.after);
        } else {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error(), "text not found in note 'e'");
            EXPECT_EQ(store->read("e"), c.before);
        }
    }
    auto st = store->edit("nope", "a", "b");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "no note named 'nope'");
}

TEST(NotesStore, CreateChoosesNamesTable) {
    TempDir t;
    auto store = NotesInner::load(t.path());
    ASSERT_TRUE(store->write("Taken", "t").ok());
    const std::string seventy(70, 'z');
    struct Case {
        std::optional<std::string> name, content;
        std::string chosen;
    };
    const Case cases[] = {
        {std::nullopt, "## Sprint plan\nbody", "Sprint plan"},
        {std::nullopt, "\n#\n   \nHello\n", "Hello"},
        {std::nullopt, std::nullopt, "Note 1"},
        {"   ", "", "Note 2"},                          // a blank name counts as none
        {std::nullopt, "# Taken\nFree line", "Note 3"}, // first heading taken: no look further
        {std::nullopt, seventy, std::string(60, 'z')},
        {std::nullopt, "#  " + std::string(59, 'q') + " tail", std::string(59, 'q') + " "},
        {std::nullopt, "\xE2\x80\x83\xC3\xA4" + std::string(70, 'w'),
         "\xC3\xA4" + std::string(59, 'w')},
        {"  Taken  ", "over", "Taken"}, // a given name overwrites
    };
    for (const auto& c : cases) {
        auto r = store->create(c.name, c.content);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.chosen);
        EXPECT_EQ(store->read(c.chosen), c.content.value_or(""));
    }
}

TEST(NotesStore, NoteLoadedUnderAnUnsanitisedStemKeepsItsFile) {
    TempDir t;
    spit(t.path() / "a.b.md", "one");
    spit(t.path() / "\xC3\x9C"
                    "ber.md",
         "two");
    auto store = NotesInner::load(t.path());
    EXPECT_EQ(store->note_path("a.b"), t.path() / "a.b.md");

    ASSERT_TRUE(store->edit("a.b", "one", "ONE").ok());
    ASSERT_TRUE(store
                    ->write("\xC3\x9C"
                            "ber",
                            "TWO")
                    .ok());
    EXPECT_EQ(entries_of(t.path()), (std::vector<std::string>{"a.b.md", "\xC3\x9C"
                                                                        "ber.md"}));
    EXPECT_EQ(slurp(t.path() / "a.b.md"), "ONE");

    ASSERT_TRUE(store->delete_note("a.b").ok());
    auto again = NotesInner::load(t.path());
    EXPECT_EQ(again->list(), std::vector<std::string>{"\xC3\x9C"
                                                      "ber"});
    EXPECT_EQ(again->read("\xC3\x9C"
                          "ber"),
              "TWO");
}

TEST(NotesStore, NamesThatSanitiseAlikeGetDistinctFiles) {
    TempDir t;
    spit(t.path() / "latin1.md", "caf\xE9"); // skipped at load, yet never overwritten
    auto store = NotesInner::load(t.path());
    const std::pair<std::string, std::string> writes[] = {
        {"a_b", "first"},    {"a/b", "second"},   {"a:b", "third"},
        {"a_b-2", "fourth"}, {"latin1", "fifth"},
    };
    for (const auto& [name, content] : writes)
        ASSERT_TRUE(store->write(name, content).ok());
    EXPECT_EQ(store->note_path("a_b"), t.path() / "a_b.md");
    EXPECT_EQ(store->note_path("a/b"), t.path() / "a_b-2.md");
    EXPECT_EQ(store->note_path("a:b"), t.path() / "a_b-3.md");
    EXPECT_EQ(store->note_path("a_b-2"), t.path() / "a_b-2-2.md");
    EXPECT_EQ(slurp(t.path() / "latin1.md"), "caf\xE9");

    // Every note is on disk; a restart brings each back under its own name.
    auto again = NotesInner::load(t.path());
    EXPECT_EQ(again->list(), (std::vector<std::string>{"a/b", "a:b", "a_b", "a_b-2", "latin1"}));
    EXPECT_EQ(again->read("a/b"), "second");
    EXPECT_EQ(again->read("a_b-2"), "fourth");
    EXPECT_EQ(again->read("latin1"), "fifth");

    // A deleted name keeps its file for the rest of the run, so a later note of another
    // name cannot take it over while a write of the first is still under way.
    ASSERT_TRUE(store->delete_note("a_b").ok());
    ASSERT_TRUE(store->write("a?b", "sixth").ok());
    EXPECT_EQ(store->note_path("a?b"), t.path() / "a_b-4.md");
    ASSERT_TRUE(store->write("a_b", "back").ok());
    EXPECT_EQ(slurp(t.path() / "a_b.md"), "back");
}

TEST(NotesStore, AppendRule) {
    TempDir t;
    auto store = NotesInner::load(t.path());
    ASSERT_TRUE(store->write("empty", "").ok());
    ASSERT_TRUE(store->write("lf", "a\n").ok());
    ASSERT_TRUE(store->write("plain", "a").ok());
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"missing", "t", "t"},  {"empty", "t", "t"},     {"lf", "t", "a\nt"},
        {"plain", "t", "a\nt"}, {"plain", "", "a\nt\n"},
    };
    for (const auto& [name, text, after] : cases) {
        ASSERT_TRUE(store->append(name, text).ok());
        EXPECT_EQ(store->read(name), after) << name;
    }
}

TEST(NotesStore, BadInputGivesErrorsNeverLostNotes) {
    TempDir t;
    auto store = NotesInner::load(t.path());
    ASSERT_TRUE(store->write("keep", "old").ok());

    // A folder where the note's file should be: the rename fails, the map keeps the old text.
    ASSERT_TRUE(store->write("dir", "first").ok());
    std::filesystem::remove(t.path() / "dir.md");
    std::filesystem::create_directories(t.path() / "dir.md" / "x");
    auto st = store->write("dir", "new");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "rename note into place: Is a directory");
    EXPECT_EQ(store->read("dir"), "first");
    EXPECT_EQ(entries_of(t.path()), (std::vector<std::string>{"dir.md", "keep.md"}));
    // A note that is new never takes such a place: it gets a file of its own.
    std::filesystem::create_directories(t.path() / "new.md" / "x");
    ASSERT_TRUE(store->write("new", "fresh").ok());
    EXPECT_EQ(store->note_path("new"), t.path() / "new-2.md");

    // A name too long for a file name gets a shorter file and keeps its name.
    ASSERT_TRUE(store->write(std::string(300, 'n'), "x").ok());
    EXPECT_EQ(NotesInner::load(t.path())->read(std::string(300, 'n')), "x");
    std::filesystem::remove(store->note_path(std::string(300, 'n')));

    // Control characters and broken UTF-8 are refused; any other text as a name, and a huge
    // note, round-trip.
    st = store->write(std::string("\0\xFF/..\n", 6), "x");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "invalid note name: not valid UTF-8");
    const std::string odd = "/..\\\xE2\x80\x8B\xF0\x9F\x98\x80";
    const std::string huge(8 << 20, 'h');
    ASSERT_TRUE(store->write(odd, huge).ok());
    EXPECT_EQ(store->read(odd), huge);
    EXPECT_EQ(slurp(store->note_path(odd)), huge);

    if (::geteuid() != 0) {
        ::chmod(t.path().c_str(), 0555);
        st = store->write("keep", "newer");
        ::chmod(t.path().c_str(), 0755);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "write temp note: Permission denied");
        EXPECT_EQ(store->read("keep"), "old");
        EXPECT_EQ(slurp(t.path() / "keep.md"), "old");
    }

    // A notes folder path that is a file: create fails with its prefix.
    spit(t.path() / "plain", "");
    auto blocked = NotesInner::load(t.path() / "plain" / "notes");
    st = blocked->write("a", "b");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("create notes dir: ", 0), 0u) << st.error();
}

TEST(NotesStore, NoteNamesJson) {
    EXPECT_EQ(to_wire(note_names_json({"b", "a"})), R"([{"name":"b"},{"name":"a"}])");
    EXPECT_EQ(to_wire(note_names_json({})), "[]");
}

} // namespace
} // namespace qv::test
