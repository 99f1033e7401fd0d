// A page loaded again takes a running terminal back: the replay and the output events around it
// must add up to exactly what the terminal printed, neither twice nor with a gap.
#include "pty_helpers.hpp"

#include <support/dismiss_all.hpp>
#include <support/recording_emitter.hpp>
#include <support/scoped_env.hpp>
#include <support/temp_dir.hpp>
#include <terminal/commands.hpp>
#include <terminal/output_flow.hpp>
#include <terminal/replay_log.hpp>
#include <terminal/spawn.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::eventually;

TEST(ReplayLogTest, KeepsTheNewestOutputFromALineStart) {
    struct Case {
        const char* what;
        std::size_t limit;
        std::vector<std::string> pieces;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"within the bound everything is kept", 8, {"ab\n", "cd"}, "ab\ncd"},
        {"within the slack nothing moves yet", 8, {"0123456789"}, "0123456789"},
        {"beyond it, cut after the line feed next to the cut", 8, {"aaaaaa\nbbbbbb\n"}, "bbbbbb\n"},
        {"a cut on a line start stays there", 8, {"aaaaaaa\n", "b\nccccc\n"}, "b\nccccc\n"},
        {"no line feed near: cut at a character start",
         8,
         // "é" is two bytes; the cut falls on its second one and moves past it.
         {"xxxxxx\xc3\xa9yyyyyyy"},
         "yyyyyyy"},
    };
    for (const auto& c : cases) {
        ReplayLog log(c.limit);
        int sent = 0;
        for (const auto& p : c.pieces)
            log.record(p, [&] { ++sent; });
        EXPECT_EQ(log.text(), c.kept) << c.what;
        EXPECT_EQ(sent, static_cast<int>(c.pieces.size())) << c.what;
    }
}

// Held compressed or not, a log replays and trims exactly as one never compressed.
TEST(ReplayLogTest, CompactedOutputReplaysAndTrimsAsItCame) {
    // Lines of varying text (some of it UTF-8), so a cut lands inside lines and characters.
    auto piece = [](int i, std::size_t size) {
        std::string s;
        while (s.size() < size)
            s += "line " + std::to_string(i * 7919 + static_cast<int>(s.size())) + " \xc3\xa9 " +
                 std::string(static_cast<std::size_t>(i % 13), 'x') + "\n";
        return s;
    };
    struct Case {
        const char* what;
        std::size_t limit;
        std::size_t piece;
        int pieces;
        int compact_every; // pieces between rests
    };
    const std::vector<Case> cases = {
        {"rests within the bound", 1u << 20, 20000, 10, 3},
        {"a rest after every piece, past the bound", 64u << 10, 20000, 12, 1},
        {"rests far apart, many trims between", 64u << 10, 5000, 90, 20},
        {"pieces larger than the bound", 32u << 10, 50000, 4, 1},
    };
    for (const auto& c : cases) {
        ReplayLog plain(c.limit);
        ReplayLog rested(c.limit);
        int compacted = 0;
        for (int i = 0; i < c.pieces; ++i) {
            const std::string p = piece(i, c.piece);
            plain.record(p, nullptr);
            rested.record(p, nullptr);
            if ((i + 1) % c.compact_every == 0) {
                // Only the call that follows three quiet ones compresses.
                for (int q = 0; q < 3; ++q)
                    EXPECT_FALSE(rested.compact()) << c.what;
                compacted += rested.compact() ? 1 : 0;
            }
            ASSERT_EQ(rested.text(), plain.text()) << c.what << ", piece " << i;
        }
        EXPECT_GT(compacted, 0) << c.what;
        std::string replayed;
        rested.replay([&](const std::string& t) { replayed = t; });
        EXPECT_EQ(replayed, plain.text()) << c.what;
    }
}

TEST(ReplayLogTest, ALogAtRestHoldsLessThanItsText) {
    ReplayLog log;
    std::string text;
    for (int i = 0; text.size() < (400u << 10); ++i)
        text += std::to_string(i) + " the quick brown fox jumps over the lazy dog\r\n";
    log.record(text, nullptr);
    const std::size_t before = log.held_bytes();
    EXPECT_GE(before, text.size());
    for (int q = 0; q < 4; ++q)
        log.compact();
    EXPECT_LT(log.held_bytes(), before / 4);
    // Output after the rest is kept beside it as it came, until the next rest.
    log.record("more\n", nullptr);
    EXPECT_EQ(log.text(), text + "more\n");
    EXPECT_FALSE(log.compact()) << "output since the last call";
}

// What a page loaded again would draw: the replay, then every output event after it.
std::string taken_back(const std::vector<test::RecordingEmitter::Event>& events,
                       const std::string& id) {
    std::string shown;
    bool replayed = false;
    for (const auto& e : events) {
        if (e.payload.value("terminalId", "") != id) continue;
        if (e.name == "pty:replay") {
            EXPECT_FALSE(replayed) << "one replay";
            replayed = true;
            shown = e.payload["data"].get<std::string>();
        } else if (e.name == "pty:output" && replayed) {
            shown += e.payload["data"].get<std::string>();
        }
    }
    EXPECT_TRUE(replayed);
    return shown;
}

std::string all_output(const std::vector<test::RecordingEmitter::Event>& events,
                       const std::string& id) {
    std::string text;
    for (const auto& e : events)
        if (e.name == "pty:output" && e.payload.value("terminalId", "") == id)
            text += e.payload["data"].get<std::string>();
    return text;
}

class ReplayTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv home{"HOME", dir.path().string()};
    test::ScopedEnv profile{"USERPROFILE", std::nullopt};
    std::optional<test::ScopedEnv> shell;
    std::shared_ptr<PtyState> state = std::make_shared<PtyState>();
    std::shared_ptr<test::RecordingEmitter> emitter = std::make_shared<test::RecordingEmitter>();

    void use_script(const std::string& body) {
        shell.emplace("COMSPEC", test::write_script(dir.path(), "child.sh", body).string());
    }
    void spawn(const std::string& id, std::optional<std::string> command = std::nullopt) {
        Status st = spawn_terminal(state, id, "name-" + id, command, std::nullopt, 24, 80,
                                   make_pty_event_sink(emitter), nullptr);
        ASSERT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
    }
    bool ended(const std::string& id) {
        for (const auto& e : emitter->events())
            if (e.name == "pty:exit" && e.payload.value("terminalId", "") == id) return true;
        return false;
    }
    void TearDown() override { test::dismiss_all(*state); }
};

TEST_F(ReplayTest, ThreadedReplayWhileOutputFlowsNeitherRepeatsNorLosesOutput) {
    // Escape sequences and wide characters in the stream, so a cut inside one would show.
    use_script("i=0; while [ $i -lt 4000 ]; do printf '\\033[1mL%d\\033[0m \xe6\xbc\xa2\\n' $i; "
               "i=$((i+1)); done; sleep 0.3\n");
    spawn("busy");
    // Taken back while it prints: somewhere in the stream, never at a known point.
    ASSERT_TRUE(eventually([&] { return all_output(emitter->events(), "busy").size() > 2000; }));
    EXPECT_EQ(pty_replay(*state, *emitter, "busy").value(), true);
    ASSERT_TRUE(eventually([&] { return ended("busy"); }, 20s));
    const auto events = emitter->events();
    const std::string full = all_output(events, "busy");
    ASSERT_NE(full.find("L3999"), std::string::npos);
    EXPECT_EQ(taken_back(events, "busy"), full);
}

TEST_F(ReplayTest, APageTakingOverIsNotHeldBackByThePageBefore) {
    use_script("sleep 30\n");
    spawn("held");
    std::shared_ptr<OutputFlow> flow;
    {
        auto guard = state->lock();
        flow = guard.find("held")->flow;
    }
    flow->acknowledge(0); // the page before becomes the consumer
    flow->sent(std::string(OutputFlow::kMaxBound + 1, 'x'));
    EXPECT_TRUE(flow->must_wait()) << "the page before is far behind";
    EXPECT_EQ(pty_replay(*state, *emitter, "held").value(), true);
    EXPECT_FALSE(flow->must_wait());
    // Its first acknowledgement counts everything sent so far as seen; from then on it is held
    // to the bound like any page.
    flow->acknowledge(0);
    EXPECT_FALSE(flow->must_wait());
    flow->sent(std::string(OutputFlow::kMaxBound + 1, 'x'));
    EXPECT_TRUE(flow->must_wait());
}

TEST_F(ReplayTest, AnUnknownTerminalIsNotReplayed) {
    EXPECT_EQ(pty_replay(*state, *emitter, "nobody").value(), false);
    EXPECT_TRUE(emitter->events().empty());
}

// A terminal started again under its id: the end of each start names that start, so a page
// can tell the old process's end from the new one's.
TEST_F(ReplayTest, EachEndNamesTheStartThatEnded) {
    use_script("sleep 30\n");
    std::vector<std::uint64_t> started, ended_serials;
    for (int round = 0; round < 2; ++round) {
        spawn("again");
        started.push_back(pty_sessions(*state).value().at(0)["serial"].get<std::uint64_t>());
        ASSERT_TRUE(pty_kill(*state, "again").ok());
        ASSERT_TRUE(eventually(
            [&] {
                std::size_t ends = 0;
                for (const auto& e : emitter->events())
                    if (e.name == "pty:exit") ++ends;
                return ends == started.size();
            },
            20s));
    }
    for (const auto& e : emitter->events())
        if (e.name == "pty:exit") ended_serials.push_back(e.payload["serial"].get<std::uint64_t>());
    EXPECT_EQ(ended_serials, started);
    EXPECT_LT(started[0], started[1]);
}

TEST_F(ReplayTest, SessionsListInStartOrderWithWhoStartedThem) {
    use_script("sleep 30\n");
    spawn("z-page", std::string("claude"));
    spawn("a-recruit");
    mark_page_terminal(*state, "z-page");
    mark_page_terminal(*state, "not-running"); // no effect, no error
    // What the poller last reported goes with the session it was about.
    state->lock().find("a-recruit")->status = "awaiting";
    auto listed = pty_sessions(*state).value();
    ASSERT_EQ(listed.size(), 2u);
    // Each start of an id has a serial of its own, later starts larger ones.
    ASSERT_TRUE(listed[0]["serial"].is_number_unsigned());
    ASSERT_TRUE(listed[1]["serial"].is_number_unsigned());
    EXPECT_LT(listed[0]["serial"].get<std::uint64_t>(), listed[1]["serial"].get<std::uint64_t>());
    for (auto& entry : listed)
        entry.erase("serial");
    EXPECT_EQ(listed[0], (nlohmann::json{{"attached", false},
                                         {"command", "claude"},
                                         {"name", "name-z-page"},
                                         {"terminalId", "z-page"}}));
    EXPECT_EQ(listed[1], (nlohmann::json{{"attached", true},
                                         {"name", "name-a-recruit"},
                                         {"status", "awaiting"},
                                         {"terminalId", "a-recruit"}}));
}

} // namespace
} // namespace qv
