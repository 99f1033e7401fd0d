#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace qv {

// Time as a terminal's flow control sees it: the steady clock, or a manual one in tests.
using FlowClock = std::function<std::chrono::steady_clock::time_point()>;

// How far a page may fall behind: about `target` of its drain rate, so Ctrl+C or a key typed in
// a flooding terminal shows within about that long however fast or slow the page draws, and at
// least three of its writes, so a page that takes a frame's worth at a time never waits for the
// next. The rate and the writes are measured from the page's acknowledgements over the time it
// had output waiting, so a page that sat idle between floods keeps what it showed in the last.
struct FlowLimits {
    // Below this the reader's next piece could not reach a page before it ran dry, and a page
    // kept waiting for its round trips drains at the bound's pace, which the bound then
    // follows down: at 16 KiB a `cat` took twice as long.
    std::uint64_t floor = 64u << 10;
    std::uint64_t ceiling = 4u << 20;
    // Until the page has drained for `target`, its rate is not known yet. 40 ms: the echo of a
    // key typed into a flood and the prompt after Ctrl+C wait for what is queued ahead of them,
    // and at 100 ms they showed after 150; three of the page's writes (6 ms each) still fit.
    std::uint64_t initial = 256u << 10;
    std::chrono::milliseconds target{40};
    // Time constant of the rate's moving average, in time the page had output waiting: long
    // enough to ride over a frame that took its time, short enough that a page slowed by a
    // resize or a busy machine is followed.
    std::chrono::milliseconds smoothing{500};
    std::chrono::milliseconds stall_timeout{10000};

    // One fixed bound, whatever the page's rate.
    static FlowLimits fixed(std::uint64_t bound, std::chrono::milliseconds stall_timeout) {
        return {bound,
                bound,
                bound,
                std::chrono::milliseconds(100),
                std::chrono::milliseconds(500),
                stall_timeout};
    }
};

// Output this soon after the user's input is its answer: a key's echo, the prompt after
// Ctrl+C, a command's first lines. Long enough for a command to start and print.
inline constexpr std::chrono::milliseconds kAnswerWindow{250};

// Back-pressure between a terminal's reader and the page that draws its output. The page
// acknowledges what its emulator has parsed; while it is more than the bound behind, the reader
// stops reading the pty, so the program in the terminal is slowed by the pty itself. Nothing is
// ever dropped: the reader only waits.
//
// Amounts are bytes of the output as sent: the page gets them as bytes and acknowledges what
// its emulator parsed by their count.
//
// Only a terminal whose page has acknowledged at least once is held back: one without a page
// (headless, or recruited before the page listens) is never paused. A page that goes silent
// while its terminal is held back (reloaded, frozen, a throttled hidden window) is dropped as
// the consumer after `stall_timeout`, and the terminal runs free until the page acknowledges
// again; a page that is merely slow keeps acknowledging (it writes at most a megabyte at a time)
// and keeps the program in step.
class OutputFlow {
public:
    static constexpr std::uint64_t kMaxBound = FlowLimits{}.ceiling;

    explicit OutputFlow(FlowLimits limits = {}, FlowClock clock = {});
    OutputFlow(const OutputFlow&) = delete;
    OutputFlow& operator=(const OutputFlow&) = delete;

    // Reader: `text` was handed to the sink.
    void sent(std::string_view text);

    // Page: `length` more units were parsed. The first call after none (or after the page was
    // dropped as stalled) makes the page the consumer and counts everything sent so far as
    // seen: what went out before it listened never reached it.
    void acknowledge(std::uint64_t length);

    // Reader: true while it must not read: a consumer would be more than the bound behind once
    // the `unsent` units the reader holds went out too.
    bool must_wait(std::uint64_t unsent = 0);

    // Reader: waits while must_wait(), until `stop()` holds (checked every few tens of
    // milliseconds) or release() is called. True when reading may go on.
    bool wait_for_room(const std::function<bool()>& stop);

    // A page loaded again takes the terminal over: nothing sent to the one before is awaited
    // any more, and the next acknowledgement makes the new page the consumer.
    void drop_consumer();

    // Page: the user's input is about to be written to the terminal.
    void note_input();

    // Reader: whether output read now answers the user's input (within kAnswerWindow of it).
    bool answers_input();

    // No more back-pressure, for good: the terminal is ending or its record has gone, and what
    // is left in the pty is to be read to the end.
    void release();

    // For tests and figures.
    bool paused();
    std::uint64_t sent_total();
    std::uint64_t bound();

private:
    bool behind(std::uint64_t unsent) const; // under m_mutex
    void new_consumer();                     // under m_mutex
    void update_bound(std::uint64_t length, std::chrono::steady_clock::time_point now);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    const FlowLimits m_limits;
    const FlowClock m_clock;
    std::uint64_t m_bound;
    std::uint64_t m_sent = 0;
    std::uint64_t m_acked = 0;
    bool m_consumer = false;
    bool m_released = false;
    bool m_waiting = false;
    std::chrono::steady_clock::time_point m_last_ack{};
    std::optional<std::chrono::steady_clock::time_point> m_last_input;
    // The page's writes the bound holds at least (as its acknowledgements show them).
    static constexpr double kWritesAhead = 3;

    // What the consumer still owed after its last acknowledgement; its smoothed rate in units
    // per second, its smoothed acknowledgement and how long they have been measured, all in
    // time it had output waiting.
    std::uint64_t m_owed_at_ack = 0;
    double m_rate = 0;
    double m_write = 0;
    double m_measured = 0;
};

} // namespace qv
