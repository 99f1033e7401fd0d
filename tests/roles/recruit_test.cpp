// Real shells in real pseudo-terminals, started as the front end's New terminal dialog does.
#include "roles_fixture.hpp"

#include <roles/recruit.hpp>
#include <roles/role_store.hpp>
#include <support/recording_emitter.hpp>
#include <terminal/commands.hpp>
#include <terminal/spawn.hpp>

#include <chrono>
#include <functional>
#include <support/dismiss_all.hpp>
#include <thread>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own PtyState and a RecordingEmitter that records every event sent to the
// page. TearDown dismisses every session so no shell outlives its test.
class RecruitTerminal : public test::RolesHome {
protected:
    // COMSPEC stays pointed at /bin/sh for the whole test, so the start commands below run in sh.
    test::ScopedEnv m_shell{"COMSPEC", "/bin/sh"};
    std::shared_ptr<PtyState> state = std::make_shared<PtyState>();
    std::shared_ptr<test::RecordingEmitter> app = std::make_shared<test::RecordingEmitter>();

    Result<json> recruit(const std::string& name, std::optional<std::string> role_id,
                         std::optional<std::string> command) {
        return cmd::recruit_terminal(app, state, nullptr, name, role_id, command);
    }
    std::string scrollback(const std::string& id) {
        auto r = pty_get_scrollback(*state, id);
        // A failed lookup reads as empty text, so waiting simply keeps polling.
        return r ? r->get<std::string>() : "";
    }
    // What the page received of `id`'s output so far.
    std::string page_text(const std::string& id) {
        std::string text;
        for (const auto& e : app->events())
            if (e.name == "pty:output" && e.payload["terminalId"] == id)
                text += e.payload["data"].get<std::string>();
        return text;
    }
    // Checks every 5 ms for up to 30 s, then once more, so a condition met right at the deadline
    // still counts.
    bool poll_for(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }
    bool wait_for(const std::string& id, const std::string& needle) {
        return poll_for([&] { return scrollback(id).find(needle) != std::string::npos; });
    }
    std::size_t sessions() {
        auto guard = state->lock();
        return guard->size();
    }
    void TearDown() override { test::dismiss_all(*state); }
};

// The node the page attaches gives its size once it is built: the start command runs at it.
TEST_F(RecruitTerminal, StartsInTheRoleFolderAtTheFirstSizeOfItsNode) {
    const auto role = create_role("Reviewer", "Review.");
    ASSERT_TRUE(role) << role.error();
    // The shell echoes the typed command as EN''D while its output prints END, so waiting for
    // "END" matches only the command's output. The padded name is trimmed to "Vega".
    const auto r = recruit("  Vega  ", role->id, "echo \"[$(pwd)]\"; stty size; echo EN''D");
    ASSERT_TRUE(r) << r.error();
    const std::string id = r->get<std::string>();
    // The returned id is 36 characters long.
    EXPECT_EQ(id.size(), 36u);
    // The start command waits for the first size; resizing to 17 rows by 61 columns is what lets
    // it run and makes stty print "17 61".
    ASSERT_TRUE(pty_resize(*state, id, 17, 61));
    ASSERT_TRUE(wait_for(id, "END")) << scrollback(id);
    const std::string out = scrollback(id);
    // The shell starts in the role's folder under roles().
    EXPECT_NE(out.find("[" + (roles() / role->id).string() + "]"), std::string::npos) << out;
    EXPECT_NE(out.find("17 61"), std::string::npos) << out;
    {
        auto guard = state->lock();
        ASSERT_NE(guard.find(id), nullptr);
        EXPECT_EQ(guard.find(id)->name, "Vega");
    }
    // Output reaches the page; nothing announces the terminal, the page places it itself. The
    // reader hands a chunk to the page only after it is in the scrollback: wait for the event.
    EXPECT_TRUE(poll_for([&] { return page_text(id).find("END") != std::string::npos; }))
        << page_text(id);
    // Every event the page received is pty:output.
    for (const auto& e : app->events())
        EXPECT_EQ(e.name, "pty:output");
}

TEST_F(RecruitTerminal, ErrorsInOrderAndNothingStarted) {
    // The blank-name check comes before the role lookup. Ids such as ".." or one containing a NUL
    // byte are reported as unknown, and the NUL is kept in the 21-byte message.
    struct Case {
        std::string name;
        std::optional<std::string> role_id;
        std::string error;
    } cases[] = {
        {" \t ", "no-such-role", "recruit requires a name"},
        {"", std::nullopt, "recruit requires a name"},
        {"A", "no-such-role", "no role with id 'no-such-role'"},
        {"A", "..", "no role with id '..'"},
        {"A", std::string("x\0y", 3), std::string("no role with id 'x\0y'", 21)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recruit(c.name, c.role_id, std::nullopt).error(), c.error);
    // Even with HOME emptied and a bare folder "r" under roles(), 'r' is not accepted as a role.
    test::ScopedEnv h("HOME", "");
    fs::create_directories(roles() / "r");
    EXPECT_EQ(recruit("A", "r", std::nullopt).error(), "no role with id 'r'");
    // None of the failed recruits left a session behind.
    EXPECT_EQ(sessions(), 0u);
}

TEST_F(RecruitTerminal, WithoutRoleOrCommand) {
    // An empty role id is no role; a blank command types nothing; names may repeat.
    const auto a = recruit("Twin", "", "   ");
    // Two recruits with the same name each get their own id.
    const auto b = recruit("Twin", std::nullopt, std::nullopt);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_NE(*a, *b);
    auto guard = state->lock();
    ASSERT_NE(guard.find(a->get<std::string>()), nullptr);
    // A blank command is stored as no command.
    EXPECT_FALSE(guard.find(a->get<std::string>())->command.has_value());
    EXPECT_EQ(guard.find(b->get<std::string>())->name, "Twin");
}

TEST_F(RecruitTerminal, ACanvasTerminalInARoleKeepsItsIdAndSize) {
    const auto role = create_role("Planner", "Plan.");
    ASSERT_TRUE(role) << role.error();
    // spawn_in_role uses the given node id as the terminal id and starts at 30 by 100, so the
    // command runs without any resize.
    const auto r = cmd::spawn_in_role(app, state, nullptr, "node-1", "Kept", role->id,
                                      "echo \"[$(pwd)]\"; stty size; echo EN''D", 30, 100);
    ASSERT_TRUE(r) << r.error();
    // Success returns null rather than an id.
    EXPECT_TRUE(r->is_null());
    ASSERT_TRUE(wait_for("node-1", "END")) << scrollback("node-1");
    const std::string out = scrollback("node-1");
    EXPECT_NE(out.find("[" + (roles() / role->id).string() + "]"), std::string::npos) << out;
    EXPECT_NE(out.find("30 100"), std::string::npos) << out;
    // An unknown role fails, and the session count of one shows it started nothing.
    EXPECT_EQ(cmd::spawn_in_role(app, state, nullptr, "node-2", "X", "gone", std::nullopt, 24, 80)
                  .error(),
              "no role with id 'gone'");
    EXPECT_EQ(sessions(), 1u);
}

} // namespace
} // namespace qv
