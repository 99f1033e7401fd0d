#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// One event on its way to the page: its name and its frame (event_frames.hpp).
struct QueuedEvent {
    std::string event;
    std::string frame;
};

// The events waiting for the page's next fetch, in the order they were sent, and when to drain
// them (event_pacing.hpp). Any thread queues; the main loop drains.
class EventQueue {
public:
    // Held while no page fetches (its web process gone for good, a page that stopped): past
    // this the oldest go, so a terminal running free cannot fill the program's memory. A page
    // that fetches again takes its terminals back by their replay.
    static constexpr std::size_t kHeldBytes = 64 << 20;
    // What one answer holds at most; the rest goes with the next fetch, which follows at once.
    static constexpr std::size_t kAnswerBytes = 1 << 20;

    explicit EventQueue(std::size_t held_bytes = kHeldBytes) : m_held_bytes(held_bytes) {}
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Queues one event. Returns the delay after which a drain is to run, or nothing when a
    // drain on its way takes it. `now`: the event must not wait for the pacing.
    std::optional<std::chrono::milliseconds> push(QueuedEvent event, bool now);

    // What one drain takes, and whether events are left for the next.
    struct Batch {
        std::vector<QueuedEvent> events;
        bool more = false;
    };
    // A drain runs: none is on its way any more. With a fetch waiting for its answer it takes
    // the events of one answer: the oldest, at least one, at most kAnswerBytes.
    Batch drain(bool fetch_waiting);

    // A fetch arrived: true when events wait that no drain on its way will bring.
    bool ready();

    std::size_t bytes(); // for tests

private:
    std::mutex m_mutex;
    const std::size_t m_held_bytes;
    std::deque<QueuedEvent> m_queue;
    std::size_t m_bytes = 0;
    bool m_drain_scheduled = false;
    bool m_eager_drain = false;                           // a drain without delay is on its way
    std::chrono::steady_clock::time_point m_last_drain{}; // when the last drain began
};

} // namespace qv
