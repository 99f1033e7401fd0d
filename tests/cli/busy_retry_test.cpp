// A bridge that is short of memory for the moment answers "bridge busy"; the tool sends the
// same request again, with growing pauses, for a few seconds before it gives up.

#include "fake_bridge.hpp"
#include "tool_fixture.hpp"

#include <support/run_process.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::test {
namespace {

// Pinned byte for byte, not built from the constant: a changed constant changes what the
// bridge says and what the tool waits for.
const std::string kBusyText = "bridge busy: requests in flight hold too much memory, try again";
const std::string kBusy = "{\"error\":\"" + kBusyText + "\",\"ok\":false}\n";

std::vector<std::string> env_for(const FakeBridge& bridge) {
    return {"QUORVANE_SOCKET=" + bridge.name(), "QUORVANE_TERMINAL_ID=t1", "QUORVANE_TOKEN=tok"};
}

TEST(CliBusy, ARefusalForWantOfMemoryIsTriedAgain) {
    FakeBridge bridge;
    bridge.set_reply("{\"ok\":true,\"result\":{\"name\":\"N\"}}\n");
    bridge.queue_replies({kBusy, kBusy, kBusy});
    auto r = run_process(kTool, {"note", "write", "N", "text"}, env_for(bridge));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const auto requests = bridge.take_requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& line : requests)
        EXPECT_EQ(line, requests.front());
}

TEST(CliBusy, ABridgeThatStaysBusyIsGivenUpOnWithItsText) {
    FakeBridge bridge;
    bridge.set_reply(kBusy);
    auto r = run_process(kTool, {"list"}, env_for(bridge));
    EXPECT_EQ(r.err, "quorvane: " + kBusyText + "\n");
    EXPECT_EQ(r.status, 1);
    // Pauses that double from 50 ms up to a second fill the few seconds with a handful of
    // attempts, not hundreds.
    const auto tries = bridge.take_requests().size();
    EXPECT_GE(tries, 4u);
    EXPECT_LE(tries, 12u);
}

TEST(CliBusy, OtherRefusalsAreNotTriedAgain) {
    FakeBridge bridge;
    bridge.set_reply("{\"error\":\"too many connections\",\"ok\":false}\n");
    auto r = run_process(kTool, {"list"}, env_for(bridge));
    EXPECT_EQ(r.err, "quorvane: too many connections\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(bridge.take_requests().size(), 1u);
}

} // namespace
} // namespace qv::test
