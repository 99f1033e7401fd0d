#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// What a terminal's page was sent, escape sequences and all, so that a page loaded again (a
// reload, a web process that died) draws the same screen and scrollback. Recording a piece and
// handing it to the page are one step against taking a replay, so a replay and the output
// events around it never overlap or leave a gap: the page drops the events it saw before the
// replay and keeps those after.
//
// Bounded: beyond the limit the oldest output goes, cut after a line feed where one is near, so
// a replay starts on a line of its own rather than inside an escape sequence.
//
// A terminal at rest has its output held compressed (compact, from the status poller): a page
// reads it only when it is loaded again, and 30 idle terminals would otherwise hold their last
// megabyte each as it came.
class ReplayLog {
public:
    static constexpr std::size_t kDefaultLimit = 1u << 20;

    explicit ReplayLog(std::size_t limit = kDefaultLimit) : m_limit(limit) {}
    ReplayLog(const ReplayLog&) = delete;
    ReplayLog& operator=(const ReplayLog&) = delete;

    // Appends `text`, then runs `send`, which hands it to the page.
    void record(std::string_view text, const std::function<void()>& send);

    // Runs `send` with everything kept, where the page's output stands now.
    void replay(const std::function<void(const std::string&)>& send);

    // Compresses what was recorded when nothing was for `quiet` calls in a row and at least
    // kCompactAt bytes wait uncompressed; true when it did.
    bool compact(int quiet = 3);

    std::string text();       // for tests
    std::size_t held_bytes(); // bytes in memory, compressed or not (for tests)

    static constexpr std::size_t kCompactAt = 16u << 10;

private:
    struct Block {
        std::string packed;
        std::size_t size; // bytes it unpacks to
    };
    void trim();               // under m_mutex
    void unpack_all();         // under m_mutex: the blocks back in front of m_text
    std::string whole() const; // under m_mutex
    std::size_t size() const;  // under m_mutex

    std::mutex m_mutex;
    const std::size_t m_limit;
    std::vector<Block> m_blocks; // the oldest output, compressed, oldest first
    std::string m_text;          // what came after
    bool m_recorded = false;     // since the last compact call
    int m_quiet = 0;             // compact calls in a row with nothing recorded before them
};

} // namespace qv
