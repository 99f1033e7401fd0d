#pragma once

#include <ipc/ask_clock.hpp>
#include <ipc/ask_watch.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace qv {

// Asks to one target take turns in the order they arrived: a prompt is typed only once every
// ask before it at that target has ended and the command it typed has finished, so no other
// ask's bytes land between a prompt and its carriage return, no prompt is typed ahead into a
// command still running, and every reply is the answer to its own prompt. An ask whose watch
// ended while the target still worked (no change yet, its time limit, its caller gone) leaves
// its watch behind for the next ask, which watches on until the target is free. The page's own
// typing does not queue here.
class AskTurns {
public:
    // A place in one target's line, held until destroyed; destroying it hands the turn on.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket();

        // The watch the ask before this one left because the target still worked; none when
        // the target was left free. Only the ask whose turn it is takes it.
        std::optional<AskWatch> take_unfinished();
        // Leaves `watch` to the next ask at this target: the target still works.
        void leave_unfinished(AskWatch watch);

    private:
        friend class AskTurns;
        Ticket(AskTurns* turns, std::string target, std::uint64_t number)
            : m_turns(turns), m_target(std::move(target)), m_number(number) {}
        AskTurns* m_turns;
        std::string m_target;
        std::uint64_t m_number;
        std::optional<AskWatch> m_unfinished;
    };

    enum class Wait { Mine, TimedOut, Stopped };

    // Joins the end of `target_id`'s line.
    Ticket join(const std::string& target_id);

    // Waits until `ticket` is first in its line, `deadline` has passed on `clock`, or `go_on`
    // (checked with no lock held, at least every 100 ms and whenever the line changes; empty:
    // always) says the ask cannot go on: its caller or its target has gone.
    Wait wait(const Ticket& ticket, AskClock& clock, AskClock::time_point deadline,
              const std::function<bool()>& go_on);

    // The target under `target_id` is being started again: every ask now in its line is for
    // the process that ends, and the watch left there is of it.
    void start_again(const std::string& target_id);
    // Whether `ticket` joined its line before the target was started again.
    bool started_again(const Ticket& ticket);

    // Forgets the watches left at targets nobody waits for whose start `running` (called with
    // no lock held) says has ended.
    void forget_ended(
        const std::function<bool(const std::string& target_id, std::uint64_t serial)>& running);

    // Asks at `target_id` ahead of or holding the turn, this one included.
    std::size_t waiting(const std::string& target_id);
    // Whether an ask's watch at `target_id` was left because the target still worked.
    bool left_working(const std::string& target_id);

private:
    void leave(const std::string& target, std::uint64_t number, std::optional<AskWatch> unfinished);

    struct Line {
        std::uint64_t next = 0;
        // Tickets below this number joined before the target was started again.
        std::uint64_t started_again_below = 0;
        std::set<std::uint64_t> waiting;
    };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Line> m_lines;
    // Kept while nobody waits: an ask arriving later must not type into the running command.
    std::map<std::string, AskWatch> m_unfinished;
};

} // namespace qv
