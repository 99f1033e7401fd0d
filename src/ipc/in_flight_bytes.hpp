#pragma once

#include <cstddef>
#include <mutex>

namespace qv {

// The memory that requests in flight may hold together (their lines as read, what parsing and
// the handler make of them, their replies). Without it every connection could hold a whole
// 8 MiB request and its copies at once: hundreds of them need gigabytes.
class InFlightBytes {
public:
    explicit InFlightBytes(std::size_t cap) : m_cap(cap) {}

    // One request's part, given back when destroyed.
    class Share {
    public:
        explicit Share(InFlightBytes& pool) : m_pool(pool) {}
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share() { m_pool.give(m_held); }
        // Holds at least `bytes` in all; false (and unchanged) when the pool has not got them.
        bool hold(std::size_t bytes);
        std::size_t held() const { return m_held; }

    private:
        InFlightBytes& m_pool;
        std::size_t m_held = 0;
    };

    std::size_t in_use() const;

private:
    bool take(std::size_t bytes);
    void give(std::size_t bytes);

    const std::size_t m_cap;
    mutable std::mutex m_mutex;
    std::size_t m_used = 0;
};

} // namespace qv
