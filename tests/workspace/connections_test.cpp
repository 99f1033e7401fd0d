/*
 * Tests ConnectionsState and the connect and disconnect commands. A pair is refused when it joins
 * a node to itself, has an empty name, or repeats an existing pair in either order. The list keeps
 * the order and orientation of the first accepted add. A command emits "connections:changed" only
 * when the list actually changed.
 */
#include <support/recording_emitter.hpp>
#include <workspace/commands.hpp>
#include <workspace/connections.hpp>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

using Pairs = std::vector<ConnectionsState::Pair>;

TEST(Connections, AddKeepsTheInvariants) {
    ConnectionsState s;
    // Traced: z-y is accepted; y-z and z-y again are refused as duplicates in either order; y-x is
    // accepted.
    const std::tuple<std::string, std::string, bool> adds[] = {
        {"a", "a", false}, {"", "b", false},  {"b", "", false}, {"z", "y", true},
        {"y", "z", false}, {"z", "y", false}, {"y", "x", true},
    };
    for (const auto& [a, b, added] : adds)
        EXPECT_EQ(s.add(a, b), added) << a << "," << b;
    EXPECT_EQ(s.list(), (Pairs{{"z", "y"}, {"y", "x"}}));
    EXPECT_TRUE(s.is_connected("x", "y"));
    EXPECT_TRUE(s.is_connected("y", "z"));
    // Connection is not transitive: x-y and y-z do not connect x and z.
    EXPECT_FALSE(s.is_connected("x", "z"));
    EXPECT_FALSE(s.is_connected("", "y"));
}

TEST(Connections, PeersAndRemoveNode) {
    ConnectionsState s;
    s.add("x", "y");
    s.add("z", "x");
    s.add("y", "z");
    EXPECT_EQ(s.peers("x"), (std::vector<std::string>{"y", "z"}));
    EXPECT_TRUE(s.peers("none").empty());
    EXPECT_TRUE(s.remove_node("x"));
    EXPECT_EQ(s.list(), (Pairs{{"y", "z"}}));
    EXPECT_FALSE(s.remove_node("x"));
}

// Trace: a-b raises the count to 1; b-a is a duplicate and stays at 1; disconnecting b-a makes 2;
// repeating it, or disconnecting an empty pair, stays at 2.
TEST(ConnectionCommands, EventOnlyWhenTheListChanged) {
    ConnectionsState s;
    RecordingEmitter app;
    auto events = [&] { return app.events().size(); };
    const struct {
        bool connect;
        std::string a, b;
        std::size_t events_after;
    } steps[] = {
        {true, "a", "a", 0}, {true, "a", "", 0},   {true, "a", "b", 1},
        {true, "b", "a", 1}, {false, "b", "a", 2}, {false, "b", "a", 2},
        {false, "", "", 2},  {true, "z", "y", 3},  {true, "y", "x", 4},
    };
    for (const auto& st : steps) {
        // Both commands answer ok with null even when nothing changed, so callers can only see a
        // change through the event.
        auto r = st.connect ? cmd::connect_nodes(app, s, st.a, st.b)
                            : cmd::disconnect_nodes(app, s, st.a, st.b);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(events(), st.events_after) << st.a << "," << st.b;
    }
    for (const auto& e : app.events()) {
        EXPECT_EQ(e.name, "connections:changed");
        EXPECT_TRUE(e.payload.is_null());
    }
    EXPECT_EQ(to_wire(cmd::connections_list(s).value()),
              R"([{"a":"z","b":"y"},{"a":"y","b":"x"}])");
}

} // namespace
} // namespace qv::test
