#pragma once

#include <ipc/ask_clock.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace qv {

// Asks to one target take turns in the order they arrived: a prompt is typed only once every
// ask before it at that target has its answer or has ended, so no other ask's bytes land
// between a prompt and its carriage return and every reply is the answer to its own prompt.
// The page's own typing does not queue here.
class AskTurns {
public:
    // A place in one target's line, held until destroyed; destroying it hands the turn on.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket();

    private:
        friend class AskTurns;
        Ticket(AskTurns* turns, std::string target, std::uint64_t number)
            : m_turns(turns), m_target(std::move(target)), m_number(number) {}
        AskTurns* m_turns;
        std::string m_target;
        std::uint64_t m_number;
    };

    enum class Wait { Mine, TimedOut, CallerGone };

    // Joins the end of `target_id`'s line.
    Ticket join(const std::string& target_id);

    // Waits until `ticket` is first in its line, `deadline` has passed on `clock`, or
    // `caller_present` (checked with no lock held; empty: always) says the caller has gone.
    Wait wait(const Ticket& ticket, AskClock& clock, AskClock::time_point deadline,
              const std::function<bool()>& caller_present);

    // Asks at `target_id` ahead of or holding the turn, this one included.
    std::size_t waiting(const std::string& target_id);

private:
    void leave(const std::string& target, std::uint64_t number);

    struct Line {
        std::uint64_t next = 0;
        std::set<std::uint64_t> waiting;
    };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Line> m_lines;
};

} // namespace qv
