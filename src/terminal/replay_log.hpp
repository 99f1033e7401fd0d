#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace qv {

// What a terminal's page was sent, escape sequences and all, so that a page loaded again (a
// reload, a web process that died) draws the same screen and scrollback. Recording a piece and
// handing it to the page are one step against taking a replay, so a replay and the output
// events around it never overlap or leave a gap: the page drops the events it saw before the
// replay and keeps those after.
//
// Bounded: beyond the limit the oldest output goes, cut after a line feed where one is near, so
// a replay starts on a line of its own rather than inside an escape sequence.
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

    std::string text(); // for tests

private:
    void trim(); // under m_mutex

    std::mutex m_mutex;
    const std::size_t m_limit;
    std::string m_text;
};

} // namespace qv
