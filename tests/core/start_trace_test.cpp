#include <core/start_trace.hpp>
#include <support/file_contents.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

namespace qv {
namespace {

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The benches set each line's time beside the page's marks, so a phase is its name and the
// wall-clock time it was reached, in order. The file is named once, before the first stamp.
TEST(StartTrace, EachPhaseIsALineWithTheWallClockTimeItWasReached) {
    test::TempDir dir;
    const auto path = dir.path() / "trace.txt";
    ::setenv("QUORVANE_START_TRACE", path.c_str(), 1);
    const double before = now_ms();
    start_mark("run");
    start_mark("gtk-ready");
    const double after = now_ms();
    ::unsetenv("QUORVANE_START_TRACE");

    std::istringstream lines(test::read_file(path));
    std::string names[2];
    double at[2] = {0, 0};
    for (int i = 0; i < 2; ++i)
        lines >> names[i] >> at[i];
    std::string rest;
    lines >> rest;
    EXPECT_EQ(names[0], "run");
    EXPECT_EQ(names[1], "gtk-ready");
    EXPECT_TRUE(rest.empty()) << rest;
    // Printed to a tenth of a millisecond.
    EXPECT_GE(at[0], before - 0.1);
    EXPECT_LE(at[0], at[1]);
    EXPECT_LE(at[1], after + 0.1);
}

} // namespace
} // namespace qv
