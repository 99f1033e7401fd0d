#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace qv {

// The memory that requests in flight may hold together (their lines as read, what parsing
// makes of them, what they keep while served, their replies). Without it every connection
// could hold a whole 8 MiB request and its copies at once: hundreds of them need gigabytes.
// Once a request's terminal is known its bytes also count against that terminal's part, so no
// terminal can take the pool from the others; and the last `reserve` bytes are kept for
// requests that hold no more than `small` bytes, so a flood of large ones never refuses a
// "list".
class InFlightBytes {
public:
    struct Limits {
        std::size_t pool = 0;
        std::size_t per_terminal = 0;
        std::size_t reserve = 0;
        std::size_t small = 0;
    };
    explicit InFlightBytes(const Limits& limits) : m_limits(limits) {}

    // One request's part, given back when destroyed.
    class Share {
    public:
        explicit Share(InFlightBytes& pool) : m_pool(pool) {}
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share() { m_pool.change(*this, 0, true); }
        // Holds exactly `bytes` from now on (less gives back); false, and unchanged, when the
        // pool or the terminal's part has not got them.
        bool hold(std::size_t bytes) { return m_pool.change(*this, bytes, false); }
        // Holds `bytes` also past the limits: for what is in memory already and is let go
        // soon, whose refusal would save nothing.
        void hold_anyway(std::size_t bytes) { m_pool.change(*this, bytes, true); }
        // Holds `bytes`, more than a terminal's part, past that part while no other share of
        // its terminal does, as far as the pool has room: what is larger than a part is served
        // one at a time, beside the terminal's other requests (an ask in flight). False, and
        // unchanged, otherwise or without a terminal.
        bool hold_alone(std::size_t bytes);
        // Whether the pool could never hold `bytes` for one share, however empty it were.
        bool never_fits(std::size_t bytes) const { return bytes > m_pool.cap_for(bytes); }
        // From now on these bytes are also `terminal_id`'s; false, and not counted there, when
        // that terminal's part has not got them.
        bool belong_to(const std::string& terminal_id);
        std::size_t held() const { return m_held; }

    private:
        friend class InFlightBytes;
        InFlightBytes& m_pool;
        std::size_t m_held = 0;
        std::optional<std::string> m_terminal;
        // What it holds was granted past the terminal's part.
        bool m_alone = false;
    };

    std::size_t in_use() const;
    std::size_t in_use_by(const std::string& terminal_id) const;
    const Limits& limits() const { return m_limits; }

private:
    bool change(Share& share, std::size_t bytes, bool anyway);
    // What the pool lends a share that would hold `bytes`: all of it to a small request.
    std::size_t cap_for(std::size_t bytes) const {
        return bytes <= m_limits.small ? m_limits.pool : m_limits.pool - m_limits.reserve;
    }
    bool fits(std::size_t used, std::size_t cap, std::size_t more) const {
        return used <= cap && more <= cap - used;
    }

    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::size_t m_used = 0;
    std::unordered_map<std::string, std::size_t> m_per_terminal;
    // Terminals one of whose shares holds past the terminal's part.
    std::unordered_set<std::string> m_alone;
};

} // namespace qv
