/*
 * Checks CrashReloads, which decides after each end of the page's web process whether to load the
 * page again. It also checks the log line and the fallback page text shown once it stops
 * reloading.
 */
#include <framework/reload_limit.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

// on_end takes times at a million units per second, so the cases in seconds are multiplied by
// this.
constexpr std::int64_t kSecond = 1'000'000;

TEST(CrashReloads, ThreeLoadsInARowThenTheWindowOffersTheLoad) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> ends; // seconds after start
        std::vector<CrashReloads::Decision> want;
    };
    // Three ends in a row are loaded again and the fourth is refused. A new row starts when an end
    // comes a minute or more after the last load. In the fourth case the last load was at 102, so
    // the end at 162 comes 60 seconds later and starts a new row. In the second case the end at
    // 150 comes only 48 seconds after that load, so it is still refused.
    const Case cases[] = {
        {"four ends within a minute each",
         {100, 110, 120, 130},
         {{true, 1}, {true, 2}, {true, 3}, {false, 4}}},
        {"the limit stays while ends keep coming soon after the last load",
         {100, 101, 102, 103, 150},
         {{true, 1}, {true, 2}, {true, 3}, {false, 4}, {false, 5}}},
        {"a page that stayed up a minute starts a new row",
         {100, 110, 120, 180, 190, 200, 210},
         {{true, 1}, {true, 2}, {true, 3}, {true, 1}, {true, 2}, {true, 3}, {false, 4}}},
        {"after the limit, a minute since the last load starts a new row",
         {100, 101, 102, 103, 162},
         {{true, 1}, {true, 2}, {true, 3}, {false, 4}, {true, 1}}},
        // The monotonic clock may start near zero: the first end is always loaded again.
        {"the first end right at the clock's start", {0, 1}, {{true, 1}, {true, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrashReloads reloads;
        ASSERT_EQ(c.ends.size(), c.want.size());
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            // ends counts the ends in the current row, and it keeps rising while reloads are
            // refused.
            const auto got = reloads.on_end(c.ends[i] * kSecond);
            EXPECT_EQ(got.reload, c.want[i].reload) << "end " << i;
            EXPECT_EQ(got.ends, c.want[i].ends) << "end " << i;
        }
    }
}

TEST(CrashReloads, TheLogAndThePageSayWhatHappened) {
    // The line begins with the reason and the count. The word failed must not appear when every
    // load succeeded, and the line ends with a newline.
    const std::string log = reload_limit_log("crashed", 4);
    EXPECT_EQ(log.rfind("[Quorvane] the page's web process crashed again: it ended 4 times", 0), 0u)
        << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << "every load succeeded";
    EXPECT_EQ(log.back(), '\n');

    // The page repeats the count, says the terminals are still running, and offers a button that
    // replaces the location with the given URL.
    const std::string page = reload_limit_page(4, "quorvane://localhost/");
    EXPECT_NE(page.find("ended 4 times"), std::string::npos);
    EXPECT_NE(page.find("terminals are still running"), std::string::npos);
    EXPECT_NE(page.find(">Load the page again</button>"), std::string::npos);
    EXPECT_NE(page.find("location.replace('quorvane://localhost/')"), std::string::npos);
}

} // namespace
} // namespace qv
