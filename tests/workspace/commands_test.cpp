#include "workspace_env.hpp"

#include <workspace/commands.hpp>

#include <gtest/gtest.h>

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
    EXPECT_EQ(cmd::note_set(*store, "plan", "page 3", std::string("page 2")).error(),
              "note changed since it was loaded");
    EXPECT_EQ(store->read("plan"), "page 2\nagent line");
    EXPECT_TRUE(cmd::note_set(*store, "plan", "page 3", std::string("page 2\nagent line"))
                    .value()
                    .is_null());
    EXPECT_TRUE(cmd::note_set(*store, "plan", "anyway", std::nullopt).value().is_null());
    EXPECT_EQ(store->read("plan"), "anyway");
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
