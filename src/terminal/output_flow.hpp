#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace qv {

// Back-pressure between a terminal's reader and the page that draws its output. The page
// acknowledges what its emulator has parsed; while it is more than a bounded amount behind,
// the reader stops reading the pty, so the program in the terminal is slowed by the pty itself.
// Nothing is ever dropped: the reader only waits.
//
// Amounts are UTF-16 code units, what the page's strings count, so the page acknowledges a
// written string by its length without re-encoding it.
//
// Only a terminal whose page has acknowledged at least once is held back: one without a page
// (headless, or recruited before the page listens) is never paused. A page that goes silent
// while its terminal is held back (reloaded, frozen, a throttled hidden window) is dropped as
// the consumer after `stall_timeout`, and the terminal runs free until the page acknowledges
// again; a page that is merely slow keeps acknowledging (it writes at most a megabyte at a time)
// and keeps the program in step.
class OutputFlow {
public:
    static constexpr std::uint64_t kDefaultBound = 4u << 20;
    static constexpr std::chrono::milliseconds kDefaultStallTimeout{10000};

    explicit OutputFlow(std::uint64_t bound = kDefaultBound,
                        std::chrono::milliseconds stall_timeout = kDefaultStallTimeout)
        : m_bound(bound), m_stall_timeout(stall_timeout) {}
    OutputFlow(const OutputFlow&) = delete;
    OutputFlow& operator=(const OutputFlow&) = delete;

    // Reader: `text` was handed to the sink.
    void sent(std::string_view text);

    // Page: `length` more units were parsed. The first call after none (or after the page was
    // dropped as stalled) makes the page the consumer and counts everything sent so far as
    // seen: what went out before it listened never reached it.
    void acknowledge(std::uint64_t length);

    // Reader: true while it must not read (a consumer is more than the bound behind).
    bool must_wait();

    // Reader: waits while must_wait(), until `stop()` holds (checked every few tens of
    // milliseconds) or release() is called. True when reading may go on.
    bool wait_for_room(const std::function<bool()>& stop);

    // A page loaded again takes the terminal over: nothing sent to the one before is awaited
    // any more, and the next acknowledgement makes the new page the consumer.
    void drop_consumer();

    // No more back-pressure, for good: the terminal is ending or its record has gone, and what
    // is left in the pty is to be read to the end.
    void release();

    // For tests and figures.
    bool paused();
    std::uint64_t sent_total();

private:
    bool behind() const; // under m_mutex

    std::mutex m_mutex;
    std::condition_variable m_cv;
    const std::uint64_t m_bound;
    const std::chrono::milliseconds m_stall_timeout;
    std::uint64_t m_sent = 0;
    std::uint64_t m_acked = 0;
    bool m_consumer = false;
    bool m_released = false;
    bool m_waiting = false;
    std::chrono::steady_clock::time_point m_last_ack{};
};

// UTF-16 code units of valid UTF-8 text: one per character, two for one outside the BMP.
std::uint64_t utf16_length(std::string_view utf8);

} // namespace qv
