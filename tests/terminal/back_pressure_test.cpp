// Back-pressure between a terminal's reader and the page: a real pty, a producer that prints far
// more than the bound, and a stand-in page that acknowledges (or not) what it was handed.
#include "pty_helpers.hpp"

#include <support/dismiss_all.hpp>
#include <support/scoped_env.hpp>
#include <support/temp_dir.hpp>
#include <terminal/commands.hpp>
#include <terminal/output_flow.hpp>
#include <terminal/output_text.hpp>
#include <terminal/spawn.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// What the page was handed: counts, and the last bytes, without keeping megabytes around.
class CountingSink : public std::enable_shared_from_this<CountingSink> {
public:
    OutputSink sink() {
        return [self = shared_from_this()](const std::string&,
                                           const std::optional<std::string>& chunk,
                                           const OutputFacts& facts) {
            std::lock_guard lock(self->m_mutex);
            if (!chunk) {
                ++self->m_ends;
                return;
            }
            if (facts.held) ++self->m_held;
            self->m_bytes += chunk->size();
            self->m_ys += static_cast<std::uint64_t>(std::count(chunk->begin(), chunk->end(), 'y'));
            self->m_tail = (self->m_tail + *chunk);
            if (self->m_tail.size() > 64) self->m_tail.erase(0, self->m_tail.size() - 64);
        };
    }
    std::uint64_t bytes() const {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    std::uint64_t ys() const {
        std::lock_guard lock(m_mutex);
        return m_ys;
    }
    std::string tail() const {
        std::lock_guard lock(m_mutex);
        return m_tail;
    }
    int ends() const {
        std::lock_guard lock(m_mutex);
        return m_ends;
    }
    // Chunks sent as the reader came up to the bound (OutputFacts::held).
    int held() const {
        std::lock_guard lock(m_mutex);
        return m_held;
    }

private:
    mutable std::mutex m_mutex;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_ys = 0;
    std::string m_tail;
    int m_ends = 0;
    int m_held = 0;
};

// Far more than the bound plus every buffer between the producer and the reader.
constexpr std::uint64_t kTotal = 3 * OutputFlow::kMaxBound;

class BackPressureTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv home{"HOME", dir.path().string()};
    std::optional<test::ScopedEnv> shell;
    std::shared_ptr<PtyState> state = std::make_shared<PtyState>();
    std::filesystem::path done = dir.path() / "done";
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();

    // The terminal's program prints kTotal bytes of "y", marks that it finished writing, and
    // ends with a last line.
    void spawn_producer(const std::string& id) {
        std::string body = "head -c " + std::to_string(kTotal) + " /dev/zero | tr '\\0' y\n" +
                           ": > '" + done.string() + "'\nprintf 'END\\n'\n";
        shell.emplace("COMSPEC", test::write_script(dir.path(), "producer.sh", body).string());
        ASSERT_TRUE(
            spawn_terminal(state, id, id, std::nullopt, std::nullopt, 24, 80, sink->sink(), nullptr)
                .ok());
    }

    std::shared_ptr<OutputFlow> flow(const std::string& id) {
        auto guard = state->lock();
        TerminalSession* s = guard.find(id);
        return s ? s->flow : nullptr;
    }

    bool paused(const std::string& id) {
        auto f = flow(id);
        return f && f->paused();
    }

    // A page that is alive but draws nothing more: it acknowledges nothing every so often.
    void keep_alive(const std::string& id, const std::atomic<bool>& stop) {
        while (!stop) {
            (void)pty_ack(*state, id, 0);
            std::this_thread::sleep_for(20ms);
        }
    }

    void TearDown() override { test::dismiss_all(*state); }
};

TEST_F(BackPressureTest, StalledPageStopsTheReaderAndTheProducerUntilItAcknowledges) {
    spawn_producer("bp");
    // The page registers with its first acknowledgement, then parses nothing more.
    ASSERT_TRUE(eventually([&] { return sink->bytes() > 0; }));
    (void)pty_ack(*state, "bp", 1);
    // The bound counts from the page's first acknowledgement.
    std::uint64_t registered = flow("bp")->sent_total();
    std::atomic<bool> stop{false};
    std::thread alive([&] { keep_alive("bp", stop); });

    ASSERT_TRUE(eventually([&] { return paused("bp"); }, 60s));
    std::uint64_t held = sink->bytes();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sink->bytes(), held);
    // Nothing more than the bound (and the one read that crossed it) went past the page.
    EXPECT_LE(held, registered + flow("bp")->bound() + kReadChunk);
    // The producer is held in its write by the full pty: it has not finished.
    EXPECT_FALSE(std::filesystem::exists(done));
    // The piece after which the reader paused says so, to go to the page without pacing.
    EXPECT_GE(sink->held(), 1);
    stop = true;
    alive.join();

    // The page catches up: everything arrives, in full, and the terminal ends as usual.
    std::uint64_t acked = 0;
    ASSERT_TRUE(eventually(
        [&] {
            std::uint64_t now = sink->bytes();
            (void)pty_ack(*state, "bp", static_cast<std::uint32_t>(now - acked));
            acked = now;
            return sink->ends() == 1;
        },
        120s));
    EXPECT_TRUE(std::filesystem::exists(done));
    EXPECT_EQ(sink->ys(), kTotal);
    EXPECT_NE(sink->tail().find("END"), std::string::npos);
}

TEST_F(BackPressureTest, EndingAPausedTerminalStillEndsItWithItsExit) {
    const struct {
        const char* name;
        void (*end)(PtyState&, const std::string&);
    } cases[] = {
        {"pty_kill", [](PtyState& s, const std::string& id) { (void)pty_kill(s, id); }},
        {"dismiss", [](PtyState& s, const std::string& id) { dismiss_terminal(s, id); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink = std::make_shared<CountingSink>();
        std::filesystem::remove(done);
        spawn_producer(c.name);
        ASSERT_TRUE(eventually([&] { return sink->bytes() > 0; }));
        (void)pty_ack(*state, c.name, 1);
        std::atomic<bool> stop{false};
        std::thread alive([&] { keep_alive(c.name, stop); });
        ASSERT_TRUE(eventually([&] { return paused(c.name); }, 60s));
        c.end(*state, c.name);
        EXPECT_TRUE(eventually([&] { return sink->ends() == 1; }, 30s));
        stop = true;
        alive.join();
        EXPECT_TRUE(eventually([&] { return !test::has_session(*state, c.name); }));
        EXPECT_EQ(sink->ends(), 1);
    }
}

TEST_F(BackPressureTest, TerminalsWithoutAPageOrWithASilentPageAreNeverHeldForGood) {
    // No page ever acknowledged: read at full speed to the end.
    spawn_producer("headless");
    ASSERT_TRUE(eventually([&] { return sink->ends() == 1; }, 120s));
    EXPECT_EQ(sink->ys(), kTotal);
    EXPECT_EQ(sink->held(), 0) << "never held, nothing says it was";

    // A page that acknowledged once and then went silent (reloaded, frozen) is dropped as the
    // consumer after the stall time-out; the program runs to its end.
    sink = std::make_shared<CountingSink>();
    std::filesystem::remove(done);
    spawn_producer("silent");
    ASSERT_TRUE(eventually([&] { return sink->bytes() > 0; }));
    (void)pty_ack(*state, "silent", 1);
    ASSERT_TRUE(eventually([&] { return sink->ends() == 1; }, 120s));
    EXPECT_EQ(sink->ys(), kTotal);
}

TEST(OutputFlow, CountsBytesAndNeverOwesMoreThanWasSent) {
    {
        // The page acknowledges the bytes it was sent: characters of several bytes count each.
        OutputFlow flow(FlowLimits::fixed(5, std::chrono::milliseconds(60000)));
        flow.acknowledge(0);
        flow.sent("\xc3\xa4\xe2\x94\x80"); // ä ─: two characters, five bytes
        EXPECT_FALSE(flow.must_wait());
        flow.sent("\xf0\x9f\x98\x80"); // 😀
        EXPECT_TRUE(flow.must_wait());
        flow.acknowledge(4);
        EXPECT_FALSE(flow.must_wait());
    }

    OutputFlow flow(FlowLimits::fixed(10, std::chrono::milliseconds(60000)));
    flow.sent(std::string(30, 'x'));
    EXPECT_FALSE(flow.must_wait()); // no page yet
    flow.acknowledge(0);            // registers: what went before is counted as seen
    EXPECT_FALSE(flow.must_wait());
    flow.sent(std::string(11, 'x'));
    EXPECT_TRUE(flow.must_wait());
    flow.acknowledge(1000); // more than owed: simply up to date
    EXPECT_FALSE(flow.must_wait());
    flow.sent(std::string(10, 'x'));
    EXPECT_FALSE(flow.must_wait()); // at the bound, not beyond
    flow.sent("x");
    EXPECT_TRUE(flow.must_wait());
    flow.release();
    EXPECT_FALSE(flow.must_wait());
}

} // namespace
} // namespace qv
