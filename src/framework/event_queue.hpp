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
#include <unordered_map>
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
// free cannot fill the program's memory. The bound counts what an entry costs besides its frame,
// so that many small pieces are held to it as much as a few large ones. Nothing else ever gives
// way: an exit, a status, a note or a replay lost would leave the page wrong for good, while
// output is held in its terminal's replay. In place of the first output of a terminal that went,
// the page gets kDroppedEvent {"terminalId"} and draws that terminal again from its replay
// ("pty_replay", which also stops its terminal waiting for the acknowledgement of what went).
// Output of that terminal sent before the notice is fetched is not queued at all: the replay,
// asked for after the notice, holds it, and the page drops what comes between. A piece that
// gives way leaves nothing behind, so a page that fetches again after millions of pieces finds
// no more than the bound holds.
//
// The answer to the user's input (output pushed `now`) goes ahead of what other terminals
// queued before it, so one terminal's flood does not hold up the echo of a key typed into
// another; it keeps its place when its own terminal has output queued, or when any event other
// than output is (a replay or an exit it must follow).
class EventQueue {
public:
    // Sixteen terminals at their flow ceilings (output_flow.hpp), and what their entries cost.
    static constexpr std::size_t kHeldBytes = 72 << 20;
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

    // For tests and figures: the frames' bytes queued, what they and their entries cost
    // against the bound, and the frames' bytes that gave way.
    std::size_t bytes();
    std::size_t held_bytes();
    std::uint64_t dropped_bytes();

private:
    enum class Kind { Kept, Output, Notice, Gone };
    struct Entry {
        QueuedEvent event;
        Kind kind;
        std::size_t cost; // against the bound: its frame, its names and the entry itself
    };
    static std::size_t cost_of(const QueuedEvent& e);
    // Under m_mutex.
    void give_way();
    void forget(Entry& e);
    void left_queue(const std::string& terminal); // one output entry of it is gone
    void compact();

    std::mutex m_mutex;
    const std::size_t m_held_bytes;
    std::deque<Entry> m_queue;
    std::deque<Entry> m_first;                                // answers to input, ahead
    std::unordered_map<std::string, std::size_t> m_output_of; // output entries per terminal
    std::size_t m_others = 0;           // entries in m_queue that are not output (notices included)
    std::uint64_t m_front = 0;          // the number of m_queue.front() in the order sent
    std::deque<std::uint64_t> m_output; // the numbers of the output entries queued, oldest first
    std::set<std::string> m_noticed;    // terminals with a notice queued
    std::size_t m_bytes = 0;            // the frames' bytes queued
    std::size_t m_held = 0;             // what the entries queued cost against the bound
    std::size_t m_gone = 0;             // entries that gave way, left in m_queue until compacted
    std::uint64_t m_dropped_bytes = 0;
    bool m_drain_scheduled = false;
    bool m_eager_drain = false;                           // a drain without delay is on its way
    std::chrono::steady_clock::time_point m_last_drain{}; // when the last drain began
};

} // namespace qv
