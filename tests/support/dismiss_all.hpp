#pragma once

#include <terminal/pty_state.hpp>
#include <terminal/spawn.hpp>

#include <string>
#include <vector>

namespace qv::test {

// Ends every terminal still in the table, so no shell outlives its test.
inline void dismiss_all(PtyState& state) {
    std::vector<std::string> ids;
    {
        auto guard = state.lock();
        for (auto& [id, s] : guard.map())
            ids.push_back(id);
    }
    for (auto& id : ids)
        dismiss_terminal(state, id);
}

} // namespace qv::test
