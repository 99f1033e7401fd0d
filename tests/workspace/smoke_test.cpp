/*
 * Checks that ConnectionsState refuses an add whose two ends are the same name.
 */
#include <workspace/connections.hpp>

#include <gtest/gtest.h>

TEST(WorkspaceSmoke, Links) {
    EXPECT_FALSE(qv::ConnectionsState().add("a", "a"));
}
