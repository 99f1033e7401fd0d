#pragma once

#include <chrono>
#include <cstddef>

namespace qv {

// Events reach the page in batches, at most one batch per `kEventInterval`. Every batch wakes
// the web process, answers its fetch and runs the page's dispatcher, and each then draws
// a frame; a dozen terminals each redrawing a status line ten times a second would otherwise
// cost 120 of those a second. Measured with twelve such terminals: 20-21 % of a core for the
// web process at 50 ms, 16-17 % at 100 ms. The first event after a quiet interval goes at once;
// what follows it within the interval waits for the interval's end and goes with everything
// else queued by then. The answer to the user's own input (a key's echo) never waits: it is
// sent with `emit_now`, so typing feels the same however busy the other terminals are.
inline constexpr std::chrono::milliseconds kEventInterval{100};

// Once this much is queued the batch goes at once: a terminal printing as fast as it can must
// not wait for the interval, or its page would sit idle between batches, acknowledge less, and
// the back-pressure that follows its rate would slow the program to the pace of the batches.
inline constexpr std::size_t kEagerBytes = 16 << 10;

// How long to wait before draining `queued` bytes of events, asked at `now` when the last
// drain began at `last`.
inline std::chrono::milliseconds drain_delay(std::chrono::steady_clock::time_point last,
                                             std::chrono::steady_clock::time_point now,
                                             std::size_t queued = 0,
                                             std::chrono::milliseconds interval = kEventInterval) {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
    if (queued >= kEagerBytes || now < last || since >= interval)
        return std::chrono::milliseconds(0);
    return interval - since;
}

} // namespace qv
