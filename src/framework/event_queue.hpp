#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One event on its way to the page: its name, its frame (event_frames.hpp) and, for a
// terminal's output, that terminal's id (empty for every other event).
struct QueuedEvent {
    std::string event;
    std::string frame;
    std::string output_of;
};

// The events waiting for the page's next fetch, in the order they were sent, and when to drain
// them (event_pacing.hpp). Any thread queues; the main loop drains.
//
// Past kHeldBytes (no page fetches: its web process gone for good, a page that stopped; or one
// that fetches too slowly) terminal output gives way, the oldest first, so a terminal running
// free cannot fill the program's memory. Nothing else ever does: an exit, a status, a note or a
// replay lost would leave the page wrong for good, while output is held in its terminal's
// replay. In place of the first output of a terminal that went, the page gets kDroppedEvent
// {"terminalId"} and draws that terminal again from its replay ("pty_replay", which also stops
// its terminal waiting for the acknowledgement of what went). Later output of that terminal
// that goes before the notice is fetched needs no notice of its own: the replay, asked for
// after the notice, holds it.
class EventQueue {
public:
    static constexpr std::size_t kHeldBytes = 64 << 20;
    // What one answer holds at most; the rest goes with the next fetch, which follows at once.
    static constexpr std::size_t kAnswerBytes = 1 << 20;
    static constexpr std::string_view kOutputEvent = "pty:output";
    static constexpr std::string_view kDroppedEvent = "pty:dropped";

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

    // For tests and figures.
    std::size_t bytes();
    std::uint64_t dropped_bytes();

private:
    enum class Kind { Kept, Output, Notice, Gone };
    struct Entry {
        QueuedEvent event;
        Kind kind;
    };
    void give_way(); // under m_mutex

    std::mutex m_mutex;
    const std::size_t m_held_bytes;
    std::deque<Entry> m_queue;
    std::uint64_t m_front = 0;          // the number of m_queue.front() in the order sent
    std::deque<std::uint64_t> m_output; // the numbers of the output entries queued, oldest first
    std::set<std::string> m_noticed;    // terminals with a notice queued
    std::size_t m_bytes = 0;
    std::uint64_t m_dropped_bytes = 0;
    bool m_drain_scheduled = false;
    bool m_eager_drain = false;                           // a drain without delay is on its way
    std::chrono::steady_clock::time_point m_last_drain{}; // when the last drain began
};

} // namespace qv
