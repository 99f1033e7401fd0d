#pragma once

#include <ipc/ask_clock.hpp>
#include <terminal/snapshot.hpp>

#include <cstdint>
#include <string>

namespace qv {

// One ask's view of its target from the carriage return on: the baselines taken then, the two
// latest screen texts and when the screen last changed. An ask whose watch ends while the
// target still works hands it to the next ask at that target, which watches on from there
// until the target is free, so that no prompt is typed ahead into a running command.
class AskWatch {
public:
    enum class Seen {
        Unchanged, // the screen has not changed since the carriage return: nothing is classified
        Working,
        Awaiting,
        Idle,
    };

    AskWatch(const SessionSnapshot& base, AskClock::time_point start);

    // One look at the target's screen at `now`.
    Seen look(SessionSnapshot snapshot, AskClock::time_point now);

    // Whether the screen has shown anything new since the carriage return. A screen that only
    // scrolled has not: at the bottom of a full screen the echo of the carriage return alone
    // scrolls it, and the quiet after that says nothing about the command's end.
    bool shown_new() const { return m_shown_new; }
    // The start of the target this watch is of (its serial).
    std::uint64_t serial() const { return m_serial; }
    AskClock::time_point start() const { return m_start; }

private:
    std::uint64_t m_serial;
    std::uint64_t m_bells;
    std::uint64_t m_markers;
    std::string m_current;
    std::string m_previous;
    AskClock::time_point m_start;
    AskClock::time_point m_last_change;
    bool m_change_seen = false;
    bool m_shown_new = false;
};

} // namespace qv
