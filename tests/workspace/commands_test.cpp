#include "workspace_env.hpp"

#include <workspace/commands.hpp>
#include <workspace/pending_saves.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace qv::test {
namespace {

TEST(NoteCommands, ResultsAndErrors) {
    TempDir t;
    auto store = NotesInner::load(t.path());
    EXPECT_EQ(cmd::note_get(*store, "x").value(), json(""));
    EXPECT_TRUE(cmd::note_set(*store, "b", "B").value().is_null());
    EXPECT_EQ(cmd::note_create(*store, std::nullopt, "# a\n").value(), json("a"));
    EXPECT_EQ(cmd::note_create(*store, std::nullopt, std::nullopt).value(), json("Note 1"));
    EXPECT_EQ(cmd::note_get(*store, "b").value(), json("B"));
    EXPECT_EQ(to_wire(cmd::note_list(*store).value()),
              R"([{"name":"Note 1"},{"name":"a"},{"name":"b"}])");
    EXPECT_TRUE(cmd::note_delete(*store, "b").value().is_null());
    EXPECT_EQ(cmd::note_delete(*store, "b").error(), "no note named 'b'");
    EXPECT_EQ(cmd::note_get(*store, "b").value(), json(""));
    // A missing note reads empty without coming into being.
    EXPECT_EQ(to_wire(cmd::note_list(*store).value()), R"([{"name":"Note 1"},{"name":"a"}])");
}

TEST(NoteCommands, ASaveFromThePageNeverOverwritesAChangeMadeSince) {
    TempDir t;
    auto store = NotesInner::load(t.path());
    // A missing note holds the empty text: the page's first save of a new note goes through.
    EXPECT_TRUE(cmd::note_set(*store, "plan", "page 1", std::string()).value().is_null());
    EXPECT_TRUE(cmd::note_set(*store, "plan", "page 2", std::string("page 1")).value().is_null());
    ASSERT_TRUE(store->append("plan", "agent line").ok());
    // Both kept: the agent's text stays, the page's goes to a copy the answer names.
    auto refused = cmd::note_set(*store, "plan", "page 3", std::string("page 2"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "note changed since it was loaded");
    EXPECT_EQ(refused.failure().kind, ErrorKind::Conflict);
    EXPECT_EQ(refused.failure().detail, "plan (my copy)");
    EXPECT_EQ(store->read("plan"), "page 2\nagent line");
    EXPECT_EQ(store->read("plan (my copy)"), "page 3");
    EXPECT_TRUE(cmd::note_set(*store, "plan", "page 3", std::string("page 2\nagent line"))
                    .value()
                    .is_null());
    EXPECT_TRUE(cmd::note_set(*store, "plan", "anyway", std::nullopt).value().is_null());
    EXPECT_EQ(store->read("plan"), "anyway");
    // Other failures are plain.
    EXPECT_EQ(cmd::note_delete(*store, "none").failure().kind, ErrorKind::Failure);
}

// Two programs on one notes folder: the other's write lands between the user's typing and the
// page's save (or the held copy the end writes). Both texts are kept whichever saves, and the
// program that saved reads the other's text from then on.
TEST(NoteCommands, ASaveNeverOverwritesAnotherProgramsWriteToTheFile) {
    const struct {
        const char* what;
        std::function<void(NotesInner&, PendingSaves&)> save;
    } saves[] = {
        {"the page's save",
         [](NotesInner& s, PendingSaves& p) {
             auto saved = cmd::note_set(s, "plan", "user's", std::string("v1"), &p);
             ASSERT_FALSE(saved.ok());
             EXPECT_EQ(saved.failure().kind, ErrorKind::Conflict);
         }},
        {"the held copy at the end",
         [](NotesInner& s, PendingSaves& p) {
             p.hold_note("plan", "user's", "v1");
             EXPECT_TRUE(p.write(s).empty());
         }},
    };
    for (const auto& c : saves) {
        TempDir t;
        auto mine = NotesInner::load(t.path());
        ASSERT_TRUE(mine->write("plan", "v1").ok());
        auto other = NotesInner::load(t.path());
        ASSERT_TRUE(other->write("plan", "agent's").ok());
        PendingSaves pending;
        c.save(*mine, pending);
        EXPECT_EQ(mine->read("plan"), "agent's") << c.what;
        EXPECT_EQ(mine->read("plan (my copy)"), "user's") << c.what;
        auto after = NotesInner::load(t.path());
        EXPECT_EQ(after->read("plan"), "agent's") << c.what;
        EXPECT_EQ(after->read("plan (my copy)"), "user's") << c.what;
    }
}

TEST(FileCommands, ResultsAndErrors) {
    {
        ScratchHome h;
        EXPECT_EQ(cmd::data_dir_path().value(), json(h.data().string()));
        EXPECT_TRUE(cmd::save_workspace(json::array()).value().is_null());
        EXPECT_EQ(cmd::load_workspace().value(), json::array());
        EXPECT_TRUE(cmd::set_preferences(json{{"appearance", "Dunkel"}}).value().is_null());
        EXPECT_EQ(cmd::get_preferences().value()["appearance"], "Dunkel");
    }
    ScopedEnv a("HOME", ""), b("USERPROFILE", std::nullopt);
    for (auto r :
         {cmd::data_dir_path(), cmd::save_workspace(nullptr), cmd::set_preferences(json::object())})
        EXPECT_EQ(r.error(), "no home directory");
    EXPECT_EQ(cmd::load_workspace().value()["nodes"], json::array());
    EXPECT_EQ(cmd::get_preferences().value().size(), 13u);
}

} // namespace
} // namespace qv::test
