#pragma once

#include <condition_variable>
#include <mutex>

namespace qv {

// Decides whether a session's reader announces the end to its sink: yes for an exited or
// dismissed terminal; no once a later session lives on under the same id; held back while a
// re-spawn under the same id is in progress.
class ReaderLink {
public:
    void hold();
    void resolve_hold(bool respawned);
    void supersede();

    // Blocks while held. True when the end is to be announced.
    bool should_announce();

private:
    enum class State { Announce, Held, Quiet };
    std::mutex m_mutex;
    std::condition_variable m_cv;
    State m_state = State::Announce;
};

} // namespace qv
