#include "workspace_env.hpp"

#include <support/kill_midway.hpp>
#include <support/unfit_files.hpp>
#include <workspace/notes.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> md_files(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& name : entries_of(folder))
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) out.push_back(name);
    return out;
}

// Names people and agents really type, each of which once came back under another name, or
// not at all, after a restart.
const std::vector<std::string>& hard_names() {
    static const std::vector<std::string> names = {
        "Plan: A",
        "Note 1 (my copy)",
        "Note 1 (my copy 2)",
        "\xC3\x9C"
        "ber/dir",
        "a/b", // these four map to the file a_b.md
        "a_b",
        "a:b",
        "a_b-2", // the file a second a_b would get
        "Plan",  // letter case: one file on a file system that ignores it
        "plan",
        "PLAN",
        "  padded  ",
        "   ",
        "..",
        "x.md",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
        "emoji \xF0\x9F\x98\x80",
        "note", // the file a blank name falls back to
        std::string(242, 'L'),
        std::string(300, 'q') + "1", // too long for a file name, alike for 300 bytes
        std::string(300, 'q') + "2",
        [] {
            std::string s;
            for (int i = 0; i < 130; ++i)
                s += "\xC3\x9C";
            return s;
        }(),
    };
    return names;
}

std::string text_of(std::size_t i) {
    return "text " + std::to_string(i) + "\n";
}

TEST(NoteNames, EveryNameIsReadListedAndEditedUnderItselfAfterARestart) {
    TempDir t;
    const auto& names = hard_names();
    {
        auto store = NotesInner::load(t.path());
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto st = store->write(names[i], text_of(i));
            ASSERT_TRUE(st.ok()) << names[i].substr(0, 40) << ": " << st.error();
        }
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());

    auto store = NotesInner::load(t.path());
    std::size_t read_back = 0;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (store->read(names[i]) == text_of(i)) ++read_back;
    EXPECT_EQ(read_back, names.size()) << "notes read back under their own names";
    EXPECT_EQ(store->list(), sorted);
    EXPECT_EQ(md_files(t.path()).size(), names.size()) << "one file per note";

    // Edited after the restart: each note's own file changes, no second file appears.
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto st = store->edit(names[i], "text", "edited");
        ASSERT_TRUE(st.ok()) << names[i].substr(0, 40) << ": " << st.error();
    }
    EXPECT_EQ(md_files(t.path()).size(), names.size());
    auto again = NotesInner::load(t.path());
    EXPECT_EQ(again->list(), sorted);
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(again->read(names[i]), "edited " + std::to_string(i) + "\n")
            << names[i].substr(0, 40);

    // Every file name fits with room for a writer's temporary name beside it.
    for (const auto& file : entries_of(t.path()))
        EXPECT_LE(file.size(), 200u) << file;
}

// The defect as a user met it: "a/b" written first takes a_b.md, so "a_b" lands in
// a_b-2.md; after a restart each must still be itself, and a deleted one is gone.
TEST(NoteNames, NamesSharingAFileNeverSwapOrShadow) {
    TempDir t;
    {
        auto store = NotesInner::load(t.path());
        ASSERT_TRUE(store->write("a/b", "slash").ok());
        ASSERT_TRUE(store->write("a_b", "underscore").ok());
        ASSERT_TRUE(store->write("a?b", "question").ok());
        ASSERT_TRUE(store->delete_note("a?b").ok());
    }
    auto store = NotesInner::load(t.path());
    EXPECT_EQ(store->list(), (std::vector<std::string>{"a/b", "a_b"}));
    EXPECT_EQ(store->read("a/b"), "slash");
    EXPECT_EQ(store->read("a_b"), "underscore");
    EXPECT_EQ(store->read("a?b"), std::nullopt);
    EXPECT_EQ(store->read("a_b-2"), std::nullopt);

    // A note of a third such name after the restart takes a file of its own.
    ASSERT_TRUE(store->write("a:b", "colon").ok());
    ASSERT_TRUE(store->write("a_b", "underscore 2").ok());
    auto again = NotesInner::load(t.path());
    EXPECT_EQ(again->list(), (std::vector<std::string>{"a/b", "a:b", "a_b"}));
    EXPECT_EQ(again->read("a/b"), "slash");
    EXPECT_EQ(again->read("a:b"), "colon");
    EXPECT_EQ(again->read("a_b"), "underscore 2");
}

// People and agents read and write the folder directly: a folder from an earlier version,
// files made by hand, renamed or removed by hand all load by their file names.
TEST(NoteNames, FilesWithoutARecordLoadByTheirStems) {
    TempDir t;
    spit(t.path() / "Plan_ A.md", "old build");
    spit(t.path() / "a_b-2.md", "old copy");
    spit(t.path() / "tasks.md", "todo");
    {
        auto store = NotesInner::load(t.path());
        EXPECT_EQ(store->list(), (std::vector<std::string>{"Plan_ A", "a_b-2", "tasks"}));
        ASSERT_TRUE(store->write("Plan: A", "new").ok());
        ASSERT_TRUE(store->write("Q?", "renamed by hand").ok());
        ASSERT_TRUE(store->write("R?", "removed by hand").ok());
        EXPECT_EQ(slurp(t.path() / "Plan_ A.md"), "old build");
    }
    fs::rename(t.path() / "Q_.md", t.path() / "Quick.md");
    fs::remove(t.path() / "R_.md");
    auto store = NotesInner::load(t.path());
    EXPECT_EQ(store->list(),
              (std::vector<std::string>{"Plan: A", "Plan_ A", "Quick", "a_b-2", "tasks"}));
    EXPECT_EQ(store->read("Plan: A"), "new");
    EXPECT_EQ(store->read("Plan_ A"), "old build");
    EXPECT_EQ(store->read("Quick"), "renamed by hand");

    // A file put by hand under the name a new note would take is left alone.
    spit(t.path() / "S_.md", "by hand");
    ASSERT_TRUE(store->write("S?", "note").ok());
    EXPECT_EQ(slurp(t.path() / "S_.md"), "by hand");
    EXPECT_EQ(NotesInner::load(t.path())->read("S?"), "note");
}

TEST(NoteNames, ControlCharactersAndBrokenTextAreRefusedBeforeAnythingIsWritten) {
    TempDir t;
    auto store = NotesInner::load(t.path());
    const std::string refused[] = {
        "\x1b]0;PWNED\a\x1b[2J",
        "two\nlines",
        "tab\there",
        std::string("nul\0byte", 8),
        "del\x7f",
        "c1 \xC2\x9B"
        "2J",
        "broken \xFF",
    };
    for (const auto& name : refused) {
        auto st = store->write(name, "x");
        ASSERT_FALSE(st.ok()) << name;
        EXPECT_EQ(st.error().rfind("invalid note name", 0), 0u) << st.error();
        EXPECT_FALSE(store->create(name, "x").ok()) << name;
        EXPECT_FALSE(store->append(name, "x").ok()) << name;
        EXPECT_FALSE(store->write_if(name, "", "x").ok()) << name;
    }
    EXPECT_TRUE(store->list().empty());
    EXPECT_TRUE(entries_of(t.path()).empty());

    // A name taken from the content has its control characters turned into spaces instead.
    auto made = store->create(std::nullopt, "# Sprint\x1b[2J\tplan\x1b\nbody");
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(*made, "Sprint [2J plan");

    // A file written by hand may hold anything: it loads and can be read, changed and deleted.
    spit(t.path() / "esc\x1b[2J.md", "by hand");
    auto loaded = NotesInner::load(t.path());
    const std::string hand = "esc\x1b[2J";
    EXPECT_EQ(loaded->read(hand), "by hand");
    EXPECT_TRUE(loaded->write(hand, "changed").ok());
    EXPECT_EQ(slurp(t.path() / "esc\x1b[2J.md"), "changed");
    EXPECT_TRUE(loaded->delete_note(hand).ok());
}

// The record of names is written beside the notes: damaged, it is kept aside and the notes
// come back under their file names; nothing the user wrote is lost.
TEST(NoteNames, ADamagedRecordIsKeptAsideAndTheNotesStillLoad) {
    TempDir t;
    {
        auto store = NotesInner::load(t.path());
        ASSERT_TRUE(store->write("Plan: A", "a").ok());
        ASSERT_TRUE(store->write("tasks", "t").ok());
    }
    std::string record;
    for (const auto& name : entries_of(t.path()))
        if (name.find(".json") != std::string::npos) record = name;
    ASSERT_FALSE(record.empty()) << "the names are recorded in a JSON file beside the notes";
    const std::string damaged = std::string(70000, '[');
    spit(t.path() / record, damaged);

    auto store = NotesInner::load(t.path());
    EXPECT_EQ(store->list(), (std::vector<std::string>{"Plan_ A", "tasks"}));
    bool kept = false;
    for (const auto& name : entries_of(t.path()))
        if (name.find("-unreadable-") != std::string::npos)
            kept = slurp(t.path() / name) == damaged;
    EXPECT_TRUE(kept) << "the damaged record is kept as it was";

    // New names are recorded afresh.
    ASSERT_TRUE(store->write("Über?", "u").ok());
    EXPECT_EQ(NotesInner::load(t.path())->read("Über?"), "u");
}

// A writer killed at any moment leaves every note readable under its name: the name is
// recorded before its file is written, and a record without a file names no note.
TEST(NoteNames, AKilledWriterLeavesNoNoteUnderAWrongName) {
    TempDir t;
    ASSERT_TRUE(NotesInner::load(t.path())->write("base: x", "kept").ok());
    for (unsigned round = 0; round < 12; ++round) {
        unsigned k = 0;
        const std::string prefix = "r" + std::to_string(round) + "/";
        std::shared_ptr<NotesInner> writer; // loaded in the child
        ASSERT_TRUE(kill_writer_midway(
            [&] {
                if (!writer) writer = NotesInner::load(t.path());
                auto& store = writer;
                const std::string name = prefix + std::to_string(k++);
                return store->write(name, name).ok() && store->delete_note(name).ok() &&
                       store->write(name, name).ok();
            },
            round * 300));
        auto store = NotesInner::load(t.path());
        EXPECT_EQ(store->read("base: x"), "kept");
        for (const auto& name : store->list()) {
            if (name == "base: x") continue;
            EXPECT_EQ(store->read(name), name) << "under a wrong name";
        }
    }
}

// Names recorded by many writers at once all survive: each record write carries every name
// recorded before it.
// Threads of one store share its mutex; stores of one folder (programs) only the folder's
// flock, which each change of the record must hold.
TEST(NoteNames, NamesRecordedFromManyThreadsAllComeBack) {
    constexpr int kThreads = 6, kEach = 25;
    for (const int stores : {1, kThreads}) {
        TempDir t;
        {
            std::vector<std::shared_ptr<NotesInner>> loaded;
            for (int i = 0; i < stores; ++i)
                loaded.push_back(NotesInner::load(t.path()));
            std::vector<std::thread> threads;
            for (int w = 0; w < kThreads; ++w)
                threads.emplace_back([&, w] {
                    NotesInner& store = *loaded[static_cast<std::size_t>(w % stores)];
                    for (int i = 0; i < kEach; ++i) {
                        const std::string name = "t" + std::to_string(w) + ": " + std::to_string(i);
                        EXPECT_TRUE(store.write(name, name).ok());
                    }
                });
            for (auto& th : threads)
                th.join();
        }
        auto store = NotesInner::load(t.path());
        EXPECT_EQ(store->list().size(), std::size_t{kThreads * kEach}) << stores << " stores";
        for (const auto& name : store->list())
            EXPECT_EQ(store->read(name), name);
    }
}

using NoteMap = std::map<std::string, std::string>;

// Every note as a new start finds it: name -> text.
NoteMap notes_after_restart(const fs::path& folder) {
    auto store = NotesInner::load(folder);
    NoteMap out;
    for (const auto& name : store->list())
        out[name] = store->read(name).value_or("(unreadable)");
    return out;
}

std::string describe(const NoteMap& notes) {
    std::string out = "{";
    for (const auto& [name, text] : notes)
        out += " \"" + name + "\": \"" + text + "\"";
    return out + " }";
}

// A change made in a forked child that is killed with SIGKILL right after its step number
// `kill_at` (1-based); true when it was killed, false when it ran to its end first.
bool run_killed_at(const fs::path& folder, unsigned kill_at,
                   const std::function<void(const fs::path&)>& after_load,
                   const std::function<void(NotesInner&)>& change) {
    const pid_t child = ::fork();
    if (child == 0) {
        unsigned steps = 0;
        auto store = NotesInner::load(folder, [&](std::string_view) {
            if (++steps == kill_at) ::raise(SIGKILL);
        });
        if (after_load) after_load(folder);
        change(*store);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Another program's write killed between the record and the note: an entry without a file.
void plant_stale_entry(const fs::path& folder) {
    json record = json::parse(slurp(folder / ".note-names.json").value_or("{}"));
    record["x_y.md"] = "x.y";
    spit(folder / ".note-names.json", record.dump());
}

// A kill after any durable step of a write, delete or create leaves every note under its own
// name with its own text, before or after the change, and so does a later note of the name
// that the file name of the killed one bears.
TEST(NoteNames, AKillAtAnyStepNeverRenamesOrLosesANote) {
    struct Case {
        const char* what;
        std::function<void(NotesInner&)> setup;
        std::function<void(const fs::path&)> after_load; // in the killed program
        std::function<void(NotesInner&)> change;
        std::vector<NoteMap> states; // what a restart may find, in the order they come about
    };
    const NoteMap base{{"base: b", "kept"}};
    auto with = [&](NoteMap more) {
        more.insert(base.begin(), base.end());
        return more;
    };
    const Case cases[] = {
        {"write a name the record keeps",
         {},
         {},
         [](NotesInner& s) { ASSERT_TRUE(s.write("x.y", "dot").ok()); },
         {with({}), with({{"x.y", "dot"}})}},
        {"write it again",
         [](NotesInner& s) { ASSERT_TRUE(s.write("x.y", "old").ok()); },
         {},
         [](NotesInner& s) { ASSERT_TRUE(s.write("x.y", "new").ok()); },
         {with({{"x.y", "old"}}), with({{"x.y", "new"}})}},
        {"delete it",
         [](NotesInner& s) { ASSERT_TRUE(s.write("x.y", "dot").ok()); },
         {},
         [](NotesInner& s) { ASSERT_TRUE(s.delete_note("x.y").ok()); },
         {with({{"x.y", "dot"}}), with({})}},
        {"create it from its heading",
         {},
         {},
         [](NotesInner& s) { ASSERT_EQ(s.create(std::nullopt, "# x.y\nbody").value(), "x.y"); },
         {with({}), with({{"x.y", "# x.y\nbody"}})}},
        {"write the file's own name over another program's stale entry",
         {},
         plant_stale_entry,
         [](NotesInner& s) { ASSERT_TRUE(s.write("x_y", "stem").ok()); },
         {with({}), with({{"x_y", "stem"}})}},
        {"delete, then write the file's own name",
         [](NotesInner& s) { ASSERT_TRUE(s.write("x.y", "dot").ok()); },
         {},
         [](NotesInner& s) {
             ASSERT_TRUE(s.delete_note("x.y").ok());
             ASSERT_TRUE(s.write("x_y", "stem").ok());
         },
         {with({{"x.y", "dot"}}), with({}), with({{"x_y", "stem"}})}},
    };
    for (const auto& c : cases) {
        bool ran_to_end = false;
        for (unsigned kill_at = 1; !ran_to_end && kill_at < 20; ++kill_at) {
            TempDir t;
            {
                auto store = NotesInner::load(t.path());
                ASSERT_TRUE(store->write("base: b", "kept").ok());
                if (c.setup) c.setup(*store);
            }
            ran_to_end = !run_killed_at(t.path(), kill_at, c.after_load, c.change);
            const NoteMap found = notes_after_restart(t.path());
            const auto at = std::find(c.states.begin(), c.states.end(), found);
            ASSERT_NE(at, c.states.end())
                << c.what << ", killed after step " << kill_at << ": " << describe(found);
            if (ran_to_end) {
                EXPECT_EQ(found, c.states.back()) << c.what;
            }

            // The note whose name the killed one's file bears comes and goes as itself.
            NoteMap expected = found;
            expected["x_y"] = "follow";
            ASSERT_TRUE(NotesInner::load(t.path())->write("x_y", "follow").ok());
            EXPECT_EQ(notes_after_restart(t.path()), expected)
                << c.what << ", killed after step " << kill_at;
        }
        EXPECT_TRUE(ran_to_end) << c.what;
    }
}

// Two programs on one data folder: each change reads the record anew, so neither erases the
// other's names, and a file one of them gave to another note is never written over.
TEST(NoteNames, TwoStoresOnOneFolderKeepEachOthersNotes) {
    TempDir t;
    auto a = NotesInner::load(t.path());
    auto b = NotesInner::load(t.path());
    ASSERT_TRUE(a->write("x/y", "from a").ok());
    ASSERT_TRUE(b->write("p?q", "from b").ok());
    ASSERT_TRUE(a->write("x/y", "from a again").ok());
    EXPECT_EQ(notes_after_restart(t.path()), (NoteMap{{"p?q", "from b"}, {"x/y", "from a again"}}));

    // b keeps s_t.md for "s_t"; a third program removes that note and gives the file to "s.t".
    ASSERT_TRUE(b->write("s_t", "b's first").ok());
    auto c = NotesInner::load(t.path());
    ASSERT_TRUE(c->delete_note("s_t").ok());
    auto d = NotesInner::load(t.path());
    ASSERT_TRUE(d->write("s.t", "d's").ok());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(b->write("s_t", "b's second").ok());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("moves to"), std::string::npos);
    ASSERT_TRUE(b->edit("s_t", "second", "third").ok());
    EXPECT_EQ(
        notes_after_restart(t.path()),
        (NoteMap{
            {"p?q", "from b"}, {"s.t", "d's"}, {"s_t", "b's third"}, {"x/y", "from a again"}}));
    // A delete in a program that no longer holds the file leaves the other's note alone.
    ASSERT_TRUE(c->write("s.t", "c's").ok()); // c never loaded s.t: it takes a file of its own
    ASSERT_TRUE(d->delete_note("s.t").ok());
    EXPECT_EQ(notes_after_restart(t.path()).count("s.t"), 1u);
}

// An agent's edit or append in one program, after another program (or an editor) changed the
// note's file since the first one loaded it: the change is made to what the file holds, so the
// other's text stays; where the change no longer fits, nothing is written and the store takes
// up the file's text.
TEST(NoteNames, ChangesStartFromTheFileAnotherProgramWrote) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> other; // the other program's step
        std::function<Status(NotesInner&)> change;       // this program's
        const char* error;                               // the change's error text, or none
        std::optional<std::string> file_after;           // none: no file
    };
    const Case cases[] = {
        {"append after a write", [](const fs::path& f) { spit(f, "theirs"); },
         [](NotesInner& n) { return n.append("n", "mine"); }, nullptr, "theirs\nmine"},
        {"edit after a write", [](const fs::path& f) { spit(f, "old line\ntheirs"); },
         [](NotesInner& n) { return n.edit("n", "old", "new"); }, nullptr, "new line\ntheirs"},
        {"update after a write", [](const fs::path& f) { spit(f, "theirs"); },
         [](NotesInner& n) { return n.update("n", [](auto& t) { return t.value_or("") + "!"; }); },
         nullptr, "theirs!"},
        {"edit of a text they removed", [](const fs::path& f) { spit(f, "theirs"); },
         [](NotesInner& n) { return n.edit("n", "old", "new"); }, "text not found in note 'n'",
         "theirs"},
        {"edit of a note they deleted", [](const fs::path& f) { fs::remove(f); },
         [](NotesInner& n) { return n.edit("n", "old", "new"); }, "no note named 'n'",
         std::nullopt},
        {"append to a note they deleted", [](const fs::path& f) { fs::remove(f); },
         [](NotesInner& n) { return n.append("n", "mine"); }, nullptr, "mine"},
        {"edit of a file made unreadable", [](const fs::path& f) { spit(f, "old \xFF"); },
         [](NotesInner& n) { return n.edit("n", "old", "new"); }, "", "old \xFF"},
    };
    for (const Case& c : cases) {
        TempDir t;
        auto store = NotesInner::load(t.path());
        ASSERT_TRUE(store->write("n", "old line").ok()) << c.what;
        c.other(store->note_path("n"));
        const Status st = c.change(*store);
        if (c.error) {
            ASSERT_FALSE(st.ok()) << c.what;
            if (*c.error) {
                EXPECT_EQ(st.error(), c.error) << c.what;
            }
        } else {
            EXPECT_TRUE(st.ok()) << c.what << ": " << (st.ok() ? "" : st.error());
        }
        EXPECT_EQ(slurp(store->note_path("n")), c.file_after) << c.what;
        // What this program shows is what the file holds (an unreadable file keeps its copy).
        if (std::string_view(c.what).find("unreadable") == std::string_view::npos) {
            EXPECT_EQ(store->read("n"), c.file_after) << c.what;
        }
    }
}

// Records changed by hand or by accident: whatever they hold, every file stays reachable and
// no note takes another's name.
// A record that parses but is not one of names (a name that is no string) is kept aside and
// logged like one that does not parse: written back, the entries it held would be lost.
TEST(NoteNames, ARecordOfTheWrongShapeIsKeptAsideNotWrittenOver) {
    const char* const records[] = {
        R"({"a_b.md": 5})",
        R"({"a_b.md": ["a.b"]})",
        R"({"a_b.md": {"name": "a.b"}})",
        R"({"x_y.md": "x.y", "a_b.md": null})",
        R"(["a_b.md", "a.b"])",
    };
    for (const char* planted : records) {
        SCOPED_TRACE(planted);
        TempDir t;
        const fs::path record = t.path() / ".note-names.json";
        spit(t.path() / "a_b.md", "kept");
        spit(t.path() / "x_y.md", "also kept");
        spit(record, planted);
        ::testing::internal::CaptureStderr();
        auto store = NotesInner::load(t.path());
        ASSERT_TRUE(store->write("n.m", "new").ok());
        const std::string log = ::testing::internal::GetCapturedStderr();
        const fs::path aside = set_aside_copy(record);
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(slurp(aside), planted);
        EXPECT_EQ(log, "quorvane: " + record.string() + " could not be read; kept as " +
                           aside.string() + ", notes load under their file names\n");
        EXPECT_EQ(notes_after_restart(t.path()),
                  (NoteMap{{"a_b", "kept"}, {"n.m", "new"}, {"x_y", "also kept"}}));
    }
}

TEST(NoteNames, HandDamagedRecordsNeverHideOrRenameANote) {
    const fs::path record_name = ".note-names.json";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        NoteMap loads;
    };
    const Case cases[] = {
        {"an entry without its file",
         [&](const fs::path& f) {
             spit(f / "tasks.md", "t");
             spit(f / record_name, R"({"x_y.md": "x.y", "gone.md": "gone?"})");
         },
         {{"tasks", "t"}}},
        {"one name for two files",
         [&](const fs::path& f) {
             spit(f / "a_b.md", "first");
             spit(f / "a_b-2.md", "second");
             spit(f / "a_b-3.md", "by stem");
             spit(f / record_name, R"({"a_b.md": "a.b", "a_b-2.md": "a.b", "a_b-3.md": "a_b-3"})");
         },
         // File-name order: "a_b-2.md" comes before "a_b.md".
         {{"a.b", "second"}, {"a.b (2)", "first"}, {"a_b-3", "by stem"}}},
        {"a recorded name that a file bears as well",
         [&](const fs::path& f) {
             spit(f / "tasks.md", "by stem");
             spit(f / "t_.md", "recorded");
             spit(f / record_name, R"({"t_.md": "tasks"})");
         },
         {{"tasks", "recorded"}, {"tasks (2)", "by stem"}}},
        {"two names for one file",
         [&](const fs::path& f) {
             spit(f / "a_b.md", "one file");
             spit(f / record_name, R"({"a_b.md": "a.b", "a_b.md": "a?b"})");
         },
         {{"a?b", "one file"}}},
        {"a FIFO",
         [&](const fs::path& f) {
             spit(f / "a_b.md", "kept");
             ASSERT_EQ(::mkfifo((f / record_name).c_str(), 0600), 0);
         },
         {{"a_b", "kept"}}},
        {"a link to a file elsewhere",
         [&](const fs::path& f) {
             spit(f / "a_b.md", "kept");
             spit(f.parent_path() / "elsewhere.json", R"({"a_b.md": "planted"})");
             fs::create_symlink(f.parent_path() / "elsewhere.json", f / record_name);
         },
         {{"a_b", "kept"}}},
    };
    for (const auto& c : cases) {
        TempDir t;
        const fs::path folder = t.path() / "notes";
        fs::create_directories(folder);
        c.plant(folder);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(notes_after_restart(folder), c.loads) << c.what;
        ::testing::internal::GetCapturedStderr();
        // The same after a second start: what the first one repaired is on disk.
        EXPECT_EQ(notes_after_restart(folder), c.loads) << c.what;
        const auto record = slurp(folder / record_name);
        EXPECT_EQ(record.value_or("").find("gone"), std::string::npos) << c.what;
        // New names are recorded and kept, and no note changes its name.
        ASSERT_TRUE(NotesInner::load(folder)->write("n.m", "new").ok()) << c.what;
        ASSERT_TRUE(NotesInner::load(folder)->write("x_y", "stem").ok()) << c.what;
        NoteMap expected = c.loads;
        expected["n.m"] = "new";
        expected["x_y"] = "stem";
        EXPECT_EQ(notes_after_restart(folder), expected) << c.what;
        if (fs::exists(t.path() / "elsewhere.json")) {
            EXPECT_EQ(slurp(t.path() / "elsewhere.json"), R"({"a_b.md": "planted"})");
        }
    }
}

// A record of names that can be no record (a 200 MiB one once made every note write fail with
// "File too large") is kept aside and logged like a damaged one, while the store runs, and the
// writes go on with a new record.
TEST(NoteNames, AnUnfitRecordIsKeptAsideAndWritesGoOn) {
    for (const auto& c : kUnfitCases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const fs::path record = t.path() / ".note-names.json";
        auto store = NotesInner::load(t.path());
        ASSERT_TRUE(store->write("tasks", "t").ok());
        plant(record, c.kind);
        const std::string before = what_stands_at(record);

        ::testing::internal::CaptureStderr();
        const Status written = store->write("n.m", "new");
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(written.ok()) << written.error();
        const fs::path aside = set_aside_copy(record);
        EXPECT_EQ(log, "quorvane: " + record.string() + " could not be read; kept as " +
                           aside.string() + ", notes load under their file names\n");
        EXPECT_EQ(what_stands_at(aside), before);
        EXPECT_EQ(notes_after_restart(t.path()), (NoteMap{{"n.m", "new"}, {"tasks", "t"}}));
        ASSERT_TRUE(store->edit("n.m", "new", "newer").ok());
    }
}

} // namespace
} // namespace qv::test
