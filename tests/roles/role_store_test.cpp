/*
 * Exercises the role store through its public calls: creating, reading, listing, updating and
 * removing roles under a scratch home's roles folder, plus the command wrappers built on them.
 * Each fixture test gets a fresh home from RolesHome, so roles() starts absent. Tests build role
 * folders and role.json files by hand to set up damaged, foreign or concurrent states. They check
 * the exact bytes written, the exact error texts, and what is left on disk afterwards.
 */
#include "roles_fixture.hpp"

#include <core/durable_file.hpp>
#include <roles/commands.hpp>
#include <roles/role_store.hpp>
#include <support/dead_pid.hpp>
#include <support/descriptors_used_up.hpp>
#include <support/unfit_files.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <unistd.h>

namespace qv {
namespace {

using test::dead_pid;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

using RoleStore = test::RolesHome;

// Builds the exact text both instruction files must hold: the prompt inside an assigned-role
// block, then a working-directory block naming location. The prompt goes in as is, so a prompt
// that ends in a newline gives an empty line before the closing tag.
std::string expected_text(const std::string& prompt, const std::string& location) {
    return "<your_assigned_role>\n" + prompt +
           "\n</your_assigned_role>\n\n<working_directory>\n"
           "IMPORTANT: You were started in this directory to receive the above role "
           "assignment.\nThe actual project you should be working on is located at:\n" +
           location + "\n</working_directory>\n";
}

TEST_F(RoleStore, CreateWritesThreeFilesExactly) {
    // The name has surrounding spaces and the prompt has quotes and a trailing newline, so one
    // call checks both the trimming of the name and the escaping in role.json.
    const auto r = cmd::roles_create("  Reviewer  ", "Review \"it\".\n");
    ASSERT_TRUE(r) << r.error();
    const std::string id = (*r)["id"];
    // The command's result carries only the id and the trimmed name, never the prompt.
    EXPECT_EQ(*r, (json{{"id", id}, {"name", "Reviewer"}}));
    // Only the id's length of 36 characters is fixed here; its content is not checked.
    EXPECT_EQ(id.size(), 36u);
    const fs::path folder = roles() / id;
    // role.json is pretty-printed with a two-space indent, keys in id, name, prompt order and no
    // trailing newline; the quotes and the newline of the prompt come out as JSON escapes.
    EXPECT_EQ(read_file(folder / "role.json"), "{\n  \"id\": \"" + id +
                                                   "\",\n  \"name\": \"Reviewer\",\n"
                                                   "  \"prompt\": \"Review \\\"it\\\".\\n\"\n}");
    // create_role takes no location, so the instruction text names the home folder, which the
    // fixture set through HOME.
    const std::string text = expected_text("Review \"it\".\n", home().string());
    EXPECT_EQ(read_file(folder / "CLAUDE.md"), text);
    EXPECT_EQ(read_file(folder / "AGENTS.md"), text);
    // The prompt's own final newline plus the template's newline leave an empty line before the
    // closing tag.
    EXPECT_NE(text.find(".\n\n</your_assigned_role>"), std::string::npos);
    // Exactly three entries means no temporary file is left after the create.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

TEST_F(RoleStore, CreateErrorsInOrder) {
    // With a home present, a name is refused when every character trims away, the multibyte
    // sequence included.
    EXPECT_EQ(create_role(" \t\xE3\x80\x80 ", "p").error(), "role name must not be empty");
    test::ScopedEnv h("HOME", "");
    // With no home, even a blank name reports the missing home, so the home is checked before the
    // name.
    EXPECT_EQ(create_role("  ", "p").error(), "no home directory");
    EXPECT_EQ(cmd::roles_create("Ok", "p").error(), "no home directory");
    EXPECT_EQ(cmd::roles_list().error(), "no home directory");
    // Reading all roles and resolving an id both fail without a home as well.
    EXPECT_FALSE(read_roles());
    EXPECT_FALSE(role_dir_by_id("x"));
}

TEST_F(RoleStore, CreateReportsAFolderItCannotMake) {
    // A regular file occupies the roles folder's path, so making the role folder fails; only the
    // error's prefix is fixed, because the rest is the system's text.
    write_file(roles(), "a file where the roles folder belongs");
    const auto r = create_role("Name", "p");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("create role dir: ", 0), 0u) << r.error();
}

// HOME wins whenever it is set and usable, even when empty ("" gives ""). USERPROFILE is used only
// when HOME is unset or holds the \xff byte. Otherwise the result is the current folder ".".
TEST(RoleProjectLocation, FollowsItsOwnRule) {
    struct Case {
        std::optional<std::string> home, profile;
        std::string expected;
    } cases[] = {
        {"/h", "/p", "/h"},         {"", "/p", ""},
        {std::nullopt, "/p", "/p"}, {std::nullopt, std::nullopt, "."},
        {"/bad\xff", "/p", "/p"},   {"/bad\xff", std::nullopt, "."},
    };
    for (const auto& c : cases) {
        test::ScopedEnv h("HOME", c.home);
        test::ScopedEnv p("USERPROFILE", c.profile);
        EXPECT_EQ(home_dir_or_current(), c.expected);
    }
}

// An object is accepted when it holds one string each for id, name and prompt in any order, with
// other keys ignored even when repeated. A three-string array is read as id, name, prompt. A
// repeated required key is refused even with the same value, as are null or number values, wrong
// array sizes, trailing text, empty input and deep nesting.
TEST(RoleJson, ReaderTable) {
    struct Case {
        std::string text;
        std::optional<Role> role;
    } cases[] = {
        {R"({"id":"a","name":"b","prompt":"c"})", Role{"a", "b", "c"}},
        {R"({"prompt":"c","name":"b","id":"a"})", Role{"a", "b", "c"}},
        {R"({"id":"a","x":1,"name":"b","prompt":"c","y":{"id":2},"x":3})", Role{"a", "b", "c"}},
        {R"(["r1","Tester","Do it"])", Role{"r1", "Tester", "Do it"}},
        {"\xEF\xBB\xBF"
         R"(["a","b","c"])",
         Role{"a", "b", "c"}},
        {R"({"id":"a","name":"b"})", std::nullopt},
        {R"({"id":"a","name":"b","prompt":"c","id":"z"})", std::nullopt},
        {R"({"id":"a","name":"b","prompt":"c","name":"b"})", std::nullopt},
        {R"({"id":"a","name":"b","prompt":null})", std::nullopt},
        {R"({"id":1,"name":"b","prompt":"c"})", std::nullopt},
        {R"(["a","b"])", std::nullopt},
        {R"(["a","b","c","d"])", std::nullopt},
        {R"(["a","b",3])", std::nullopt},
        {R"("abc")", std::nullopt},
        {"{\"id\":\"a\xff\",\"name\":\"b\",\"prompt\":\"c\"}", std::nullopt},
        {R"({"id":"a","name":"b","prompt":"c"} x)", std::nullopt},
        {"", std::nullopt},
        // Nested beyond the bound of every outside JSON: unreadable, like any bad file.
        {R"({"id":"a","name":"b","prompt":"c","x":)" + std::string(300, '[') +
             std::string(300, ']') + "}",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = role_from_json(c.text);
        // Presence is asserted first, so the fields are compared only when both sides hold a role,
        // and the empty optional is never dereferenced.
        ASSERT_EQ(got.has_value(), c.role.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->id, c.role->id);
            EXPECT_EQ(got->name, c.role->name);
            EXPECT_EQ(got->prompt, c.role->prompt);
        }
    }
}

// An id is refused when it is empty, "." or "..", or when it holds a slash, backslash, colon or
// NUL. Other dotted names such as "..." and ".hidden" pass, so the rule goes by exact name, not by
// a leading dot.
TEST(RoleId, ValidityTable) {
    struct Case {
        std::string id;
        bool valid;
    } cases[] = {
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"a:b", false},
        {std::string("a\0b", 3), false},
        {std::string("\0", 1), false},
        {"...", true},
        {"0f8e-x", true},
        {".hidden", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_role_id(c.id), c.valid) << c.id;
}

TEST_F(RoleStore, InvalidIdsNameNoRole) {
    fs::create_directories(roles() / "a");
    write_file(roles() / "a" / "role.json", R"({"id":"a","name":"A","prompt":""})");
    // Each refused id is tried while a real role "a" exists, including "../roles/a", which would
    // lead back to it through the parent folder. None may reach it, and update reports each as a
    // missing role.
    for (const std::string id : {"", ".", "..", "../roles/a", "a/", "a\\b", "a:b"}) {
        EXPECT_FALSE(role_dir_by_id(id)) << id;
        EXPECT_EQ(update_role(roles(), "/p", id, "x").error(), "no role with id '" + id + "'");
    }
    // A NUL would cut the path to "a", the existing role.
    const std::string nul("a\0b", 3);
    EXPECT_FALSE(role_dir_by_id(nul));
    EXPECT_FALSE(update_role(roles(), "/p", nul, "x"));
    EXPECT_FALSE(remove_role_dir(roles(), nul));
    // After all the refused calls, role "a" keeps its bytes.
    EXPECT_EQ(read_file(roles() / "a" / "role.json"), R"({"id":"a","name":"A","prompt":""})");
    // A valid id resolves to its folder's path as a string; an id with no folder gives nothing.
    EXPECT_EQ(role_dir_by_id("a"), (roles() / "a").string());
    EXPECT_FALSE(role_dir_by_id("missing"));
}

// Only three of the eight entries are roles. A role.json without a prompt, one whose name holds a
// stray byte, a folder named role.json, a folder without role.json and a plain file are all passed
// over.
TEST_F(RoleStore, ListingReadsWhatItCanAndSortsStably) {
    EXPECT_TRUE(list_roles(roles()).value().empty()); // no folder yet
    write_file(roles() / "f1" / "role.json", R"({"id":"x1","name":"Beta","prompt":""})");
    write_file(roles() / "f2" / "role.json", R"(["x2","Alpha","p"])");
    write_file(roles() / "f3" / "role.json", R"({"id":"x3","name":"Beta","prompt":""})");
    write_file(roles() / "bad" / "role.json", R"({"id":"x4","name":"Gamma"})");
    write_file(roles() / "utf" / "role.json", "[\"x5\",\"\xff\",\"\"]");
    fs::create_directories(roles() / "dir" / "role.json");
    fs::create_directories(roles() / "empty");
    write_file(roles() / "file", "not a role");
    const auto roles_found = list_roles(roles()).value();
    std::vector<std::string> ids;
    for (const auto& r : roles_found)
        ids.push_back(r.id);
    ASSERT_EQ(ids.size(), 3u);
    // Sorted by name, Alpha comes first. The two Beta roles follow in the order the directory
    // listing gives them, so the sort must be stable.
    EXPECT_EQ(ids[0], "x2");
    // Equal names keep the listing order.
    std::vector<std::string> betas;
    // The expected Beta order comes from a directory iteration of its own, because the filesystem
    // fixes no order.
    for (fs::directory_iterator it(roles()); it != fs::directory_iterator(); ++it) {
        const auto name = it->path().filename().string();
        if (name == "f1") betas.push_back("x1");
        if (name == "f3") betas.push_back("x3");
    }
    EXPECT_EQ((std::vector<std::string>{ids[1], ids[2]}), betas);
    const auto listed = cmd::roles_list();
    ASSERT_TRUE(listed);
    // roles_list gives summaries of only id and name, in the same sorted order.
    EXPECT_EQ((*listed)[0], (json{{"id", "x2"}, {"name", "Alpha"}}));
}

// A role.json that gives no role is kept aside under a dated name and logged, once; the folder
// itself, its other files and anything that is not such a file stay as they were.
TEST_F(RoleStore, UnreadableRoleFilesAreKeptAsideAndLogged) {
    // Three kinds of damage: a missing prompt, a name with a stray byte, and 70000 unclosed
    // brackets, far deeper than the reader allows.
    const std::string damaged[] = {R"({"id":"x4","name":"Gamma"})", "[\"x5\",\"\xff\",\"\"]",
                                   std::string(70000, '[')};
    for (std::size_t i = 0; i < std::size(damaged); ++i) {
        write_file(roles() / ("bad" + std::to_string(i)) / "role.json", damaged[i]);
        write_file(roles() / ("bad" + std::to_string(i)) / "CLAUDE.md", "kept");
    }
    // A folder named role.json cannot be moved aside like a file that was read; it is logged but
    // stays.
    fs::create_directories(roles() / "dir" / "role.json");
    write_file(roles() / "ok" / "role.json", R"({"id":"ok","name":"Fine","prompt":""})");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(list_roles(roles()).value().size(), 1u);
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (std::size_t i = 0; i < std::size(damaged); ++i) {
        const auto folder = roles() / ("bad" + std::to_string(i));
        // Each damaged file is named by its full path in the log.
        EXPECT_NE(log.find(folder.string() + "/role.json could not be read"), std::string::npos)
            << log;
        // The damaged file leaves its name. It reappears under a role-unreadable- prefix with its
        // bytes unchanged, while the sibling CLAUDE.md stays.
        EXPECT_FALSE(fs::exists(folder / "role.json"));
        EXPECT_EQ(read_file(folder / "CLAUDE.md"), "kept");
        bool kept = false;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind("role-unreadable-", 0) == 0)
                kept = read_file(e.path()) == damaged[i];
        EXPECT_TRUE(kept) << folder;
        // With no role.json left to read, update refuses the role as unreadable.
        EXPECT_EQ(update_role(roles(), "/p", "bad" + std::to_string(i), "x").error(),
                  "role 'bad" + std::to_string(i) + "' is unreadable");
    }
    EXPECT_TRUE(fs::is_directory(roles() / "dir" / "role.json"));

    // What was kept aside is not logged again; the folder, which stays, is.
    ::testing::internal::CaptureStderr();
    // The second listing logs only the folder named role.json, with the system's reason in
    // parentheses, because it is still in place; the files moved aside are no longer read.
    EXPECT_EQ(list_roles(roles()).value().size(), 1u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quorvane: " + (roles() / "dir" / "role.json").string() +
                  " could not be read (Is a directory); the role is not listed until it is "
                  "repaired\n");
}

// One role folder whose role.json can give no role once made every listing fail ("not a
// regular file", "File too large"), and with it role list, role show and recruit --role for
// every role. Such a role is left out with a log line at each listing; what was read whole is
// kept aside, anything else stays as it is. The other roles work.
TEST_F(RoleStore, AnUnfitRoleFileLeavesOutThatRoleOnly) {
    // plant puts one kind of unfit role.json at the given path. why is the reason expected in
    // parentheses in the log, and kept_aside marks the cases whose bytes were read whole and so
    // get moved.
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> plant;
        const char* why; // in the log line; none when it is kept aside
        bool kept_aside;
    };
    std::vector<Case> cases;
    // Of the shared unfit kinds only Garbage is expected to be moved aside; each other kind stays
    // where it is and is logged with its reason.
    for (const auto& c : test::kUnfitCases)
        cases.push_back({c.what, [kind = c.kind](const fs::path& f) { test::plant(f, kind); },
                         c.why, c.kind == test::Unfit::Garbage});
    // A link to malformed JSON outside the roles folder: the content read through the link counts
    // as read whole, so the link itself is moved aside and its target stays.
    cases.push_back({"a link to garbage elsewhere",
                     [this](const fs::path& f) {
                         write_file(home() / "elsewhere.json", "[1, 2");
                         fs::create_directories(f.parent_path());
                         fs::create_symlink(home() / "elsewhere.json", f);
                     },
                     nullptr, true});
    const auto fine = create_role("Fine", "p");
    ASSERT_TRUE(fine);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = roles() / "bad" / "role.json";
        // Each case starts from an empty bad folder, so the previous case's file and its aside
        // copy cannot affect the next.
        fs::remove_all(roles() / "bad");
        c.plant(file);
        // Records what stands at the path before listing, to compare later with the aside copy or
        // with the same path.
        const std::string before = test::what_stands_at(file);

        ::testing::internal::CaptureStderr();
        // Listing, lookup by name and the command's listing all run inside one stderr capture;
        // each must succeed with only the Fine role.
        const auto listed = list_roles(roles());
        const auto folder = role_folder_by_name("Fine");
        const auto summaries = cmd::roles_list();
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(listed) << listed.error();
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ((*listed)[0].id, fine->id);
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(*folder, (roles() / fine->id).string());
        ASSERT_TRUE(summaries) << summaries.error();
        EXPECT_EQ(summaries->size(), 1u);

        // An empty path here means nothing was moved, as the else branch expects.
        const fs::path aside = test::set_aside_copy(file);
        if (c.kept_aside) {
            EXPECT_NE(log.find("quorvane: " + file.string() + " could not be read; kept as " +
                               aside.string() + ", the role is not listed until it is repaired"),
                      std::string::npos)
                << log;
            EXPECT_EQ(test::what_stands_at(aside), before);
            EXPECT_EQ(test::what_stands_at(file), "nothing");
        } else {
            EXPECT_NE(log.find("quorvane: " + file.string() + " could not be read (" + c.why +
                               "); the role is not listed until it is repaired\n"),
                      std::string::npos)
                << log;
            EXPECT_EQ(aside, fs::path()) << "nothing is moved that was not read whole";
            EXPECT_EQ(test::what_stands_at(file), before);
        }
        ::testing::internal::CaptureStderr();
        // Update of the bad role fails in every case; whatever it logs is captured and dropped.
        EXPECT_EQ(update_role(roles(), "/p", "bad", "x").error(), "role 'bad' is unreadable");
        ::testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(read_file(home() / "elsewhere.json"), "[1, 2") << "a link's target is not moved";
}

// A role.json that cannot be read just now (here: no descriptor free) is no damage: the
// listing and the update fail with the system's text, nothing is moved, and the role is
// listed again once the failure has passed.
TEST_F(RoleStore, AReadThatFailsNeitherDropsNorMovesARole) {
    // Skipped where descriptors cannot be used up, which the message ties to sanitizer builds.
    if (!test::kDescriptorsCanBeUsedUp) GTEST_SKIP() << "not under the sanitizers";
    const auto role = create_role("Steady", "p");
    ASSERT_TRUE(role);
    const auto file = roles() / role->id / "role.json";
    const auto before = read_file(file);
    // The expected error names the role and the system's text for EMFILE, not "unreadable": a
    // passing failure is not damage.
    const std::string failed = "read role.json of '" + role->id + "': " + std::strerror(EMFILE);
    {
        // One descriptor for the roles folder's listing; none for the role's file.
        test::DescriptorsUsedUp used_up(1);
        // The whole listing fails instead of leaving this role out, so a passing failure never
        // makes a role seem gone.
        const auto listed = list_roles(roles());
        ASSERT_FALSE(listed.ok());
        EXPECT_EQ(listed.error(), failed);
    }
    {
        // With no descriptor free at all, update fails with the same text and writes nothing.
        test::DescriptorsUsedUp used_up;
        EXPECT_EQ(update_role(roles(), "/p", role->id, "changed").error(), failed);
        EXPECT_FALSE(cmd::roles_list().ok());
    }
    // Nothing was moved or written: the file keeps its bytes and the folder still holds exactly
    // three entries.
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(roles() / role->id), fs::directory_iterator()),
              3);
    // Once descriptors are free again, the role is listed as before.
    ASSERT_EQ(list_roles(roles()).value().size(), 1u);
    EXPECT_EQ(list_roles(roles()).value()[0].name, "Steady");
}

// What writers killed mid-write left in role folders goes at the next listing; a live
// writer's temporary file stays.
TEST_F(RoleStore, ListingRemovesDeadWritersTemporaryFiles) {
    const auto role = create_role("Tidy", "p");
    ASSERT_TRUE(role);
    const auto folder = roles() / role->id;
    // A pid with no running process, so files named for it count as left by a dead writer.
    const long dead = static_cast<long>(dead_pid());
    // A temporary name for this process, which is alive, so its file must survive the listing.
    const std::string own = temp_file_name("role.json", static_cast<long>(::getpid()));
    write_file(folder / temp_file_name("role.json", dead), "torn");
    // This dead writer's file uses the extra number temp_file_name takes, and it must go too.
    write_file(folder / temp_file_name("CLAUDE.md", dead, 7), "torn");
    write_file(folder / own, "in flight");
    // The listing does the cleanup, and the role itself is still counted once.
    EXPECT_EQ(list_roles(roles()).value().size(), 1u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // Both dead writers' files are gone; the live writer's file and the three role files stay.
    EXPECT_EQ(left, (std::vector<std::string>{own, "AGENTS.md", "CLAUDE.md", "role.json"}));
}

TEST_F(RoleStore, UpdateRewritesWithTheGivenId) {
    // The stored id "other" differs from the folder name "r". Update writes the folder name as the
    // id and keeps the stored name.
    write_file(roles() / "r" / "role.json", R"({"id":"other","name":"Dev","prompt":"old"})");
    const auto r = update_role(roles(), "/proj", "r", "new\nlines");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->id, "r");
    EXPECT_EQ(r->name, "Dev");
    // The new prompt's newline is escaped in role.json, while both instruction files name the
    // given location "/proj", not the home folder.
    EXPECT_EQ(read_file(roles() / "r" / "role.json"),
              "{\n  \"id\": \"r\",\n  \"name\": \"Dev\",\n  \"prompt\": \"new\\nlines\"\n}");
    EXPECT_EQ(read_file(roles() / "r" / "AGENTS.md"), expected_text("new\nlines", "/proj"));
    EXPECT_EQ(read_file(roles() / "r" / "CLAUDE.md"), expected_text("new\nlines", "/proj"));

    // A role.json that is not valid JSON makes update refuse the role. A folder that does not
    // exist gives the different "no role" error.
    write_file(roles() / "r" / "role.json", "{");
    EXPECT_EQ(update_role(roles(), "/proj", "r", "x").error(), "role 'r' is unreadable");
    EXPECT_EQ(update_role(roles(), "/proj", "gone", "x").error(), "no role with id 'gone'");
}

TEST_F(RoleStore, ThreadedEditsOfOneRoleNeverInterleave) {
    const auto role = create_role("Counter", "");
    ASSERT_TRUE(role);
    constexpr int kEach = 20;
    // Each thread appends its letter 20 times through update_role_with, whose edit receives the
    // role as stored. If two read-modify-write cycles overlapped, one letter would be lost and the
    // prompt would fall short of 40 characters.
    auto edit = [&](char c) {
        for (int i = 0; i < kEach; ++i) {
            auto r = update_role_with(
                roles(), "/p", role->id,
                [&](const Role& stored) -> Result<std::string> { return stored.prompt + c; });
            ASSERT_TRUE(r) << r.error();
        }
    };
    std::thread a(edit, 'a'), b(edit, 'b');
    a.join();
    b.join();
    const auto roles_found = list_roles(roles()).value();
    ASSERT_EQ(roles_found.size(), 1u);
    EXPECT_EQ(roles_found[0].prompt.size(), 2u * kEach);
    // CLAUDE.md matches the final prompt, so the instruction files were written together with
    // role.json in the last update.
    EXPECT_EQ(read_file(roles() / role->id / "CLAUDE.md"),
              expected_text(roles_found[0].prompt, "/p"));
}

TEST_F(RoleStore, EditErrorWritesNothing) {
    const auto role = create_role("R", "keep");
    ASSERT_TRUE(role);
    const auto before = read_file(roles() / role->id / "role.json");
    // The edit fails, so update_role_with returns the edit's error unchanged and role.json keeps
    // its bytes.
    auto r = update_role_with(roles(), "/p", role->id,
                              [](const Role&) -> Result<std::string> { return err("nope"); });
    EXPECT_EQ(r.error(), "nope");
    EXPECT_EQ(read_file(roles() / role->id / "role.json"), before);
}

TEST_F(RoleStore, RemoveRoleDir) {
    fs::create_directories(roles() / "r" / "sub");
    write_file(roles() / "r" / "sub" / "f", "x");
    // remove_role_dir deletes a role folder together with its nested contents.
    ASSERT_TRUE(remove_role_dir(roles(), "r"));
    EXPECT_FALSE(fs::exists(roles() / "r"));
    // A second removal fails with the system's not-found text instead of succeeding.
    EXPECT_EQ(remove_role_dir(roles(), "r").error(), "No such file or directory");

    // A link is removed as a link; what it names stays.
    write_file(home() / "elsewhere" / "keep", "x");
    // A link in the roles folder names a folder outside it; removing the role removes only the
    // link.
    fs::create_directory_symlink(home() / "elsewhere", roles() / "link");
    ASSERT_TRUE(remove_role_dir(roles(), "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(roles() / "link")));
    EXPECT_EQ(read_file(home() / "elsewhere" / "keep"), "x");
}

} // namespace
} // namespace qv
