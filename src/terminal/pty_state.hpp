#pragma once

#include <terminal/output_flow.hpp>
#include <terminal/replay_log.hpp>
#include <terminal/screen.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace qv {

class PtyHandle;
class PtyWriter;
class ReaderLink;

// Kind of the last shell-integration marker (ESC "]133;" letter).
enum class OscMarker : std::uint8_t { A = 0, B = 1, C = 2, D = 3, None = 4 };

// What the status poller reports; the classifier gives only the first three.
enum class TerminalStatus : std::uint8_t { Working = 0, Awaiting = 1, Idle = 2, Done = 3 };

// "working", "awaiting", "idle", "done".
const char* status_text(TerminalStatus status);

// What a terminal's reader tells its sink beside a chunk or the end.
struct OutputFacts {
    // The chunk answers the user's input (see OutputFlow::answers_input), so it should reach
    // the page without waiting for company.
    bool answers_input = false;
    // The session whose reader calls the sink (0 when unknown), so the end it announces can be
    // told apart from that of a later session under the same id.
    std::uint64_t session_serial = 0;
    // The chunk brought the page up to its bound: a flood, sent as fast as the page takes it.
    // Its pieces are what the bound leaves room for, often below the event queue's eager batch,
    // and must not wait for company either, or the page would sit idle between them.
    bool held = false;
};

// Receives a terminal's decoded output, and once without a chunk when the terminal has ended.
// Called on the terminal's reader thread, never under the table's lock. An empty function is
// "no sink".
using OutputSink =
    std::function<void(const std::string& terminal_id, const std::optional<std::string>& chunk,
                       const OutputFacts& facts)>;

// One terminal's record. Lives in the table only; destroying it releases the pty, which wakes
// the reader and the writer so both end.
struct TerminalSession {
    TerminalSession() = default;
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    std::string name;
    std::string scrollback;
    std::unique_ptr<Screen> screen;
    std::optional<std::string> command;
    // The start command with its line feed while it waits for the first size (SpawnRequest).
    std::optional<std::string> held_command;
    std::shared_ptr<PtyWriter> writer;
    std::shared_ptr<PtyHandle> master;
    int child = -1; // the shell's process id
    // The bridge token this spawn handed its shell ("" for none). Only it speaks for the
    // terminal, so a process left over from an earlier spawn of the id is refused.
    std::string bridge_token;
    std::uint64_t bell_count = 0;
    std::uint64_t marker_count = 0;
    OscMarker last_marker = OscMarker::None;

    // Identity of this session, so a reader only ever touches the session it was started for.
    std::uint64_t serial = 0;
    // Shared with the session's reader: decides whether the reader announces the end.
    std::shared_ptr<ReaderLink> link;
    // Shared with the session's reader and the page's acknowledgements: holds the reader back
    // while the page is far behind. Released with the session, so a paused reader ends too.
    std::shared_ptr<OutputFlow> flow = std::make_shared<OutputFlow>();
    // Shared with the session's reader: what the page was sent, for a page loaded again.
    std::shared_ptr<ReplayLog> replay = std::make_shared<ReplayLog>();
    // Started by the page for one of its nodes (not a recruit the back end started).
    bool page_node = false;
    // The size the pty was last given, exactly as asked (the screen model is clamped): a
    // terminal started again in place keeps the size its node shows.
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
    // The status the poller last reported for this session ("" before the first), so a page
    // loaded later shows it without waiting for the next change.
    std::string status;
};

// Hashes with a seed chosen per table, so the table's own order differs from run to run.
struct SeededStringHash {
    std::uint64_t seed = 0;
    std::size_t operator()(const std::string& s) const noexcept;
};

using SessionMap =
    std::unordered_map<std::string, std::unique_ptr<TerminalSession>, SeededStringHash>;

// The table of every terminal session of the run: one lock guarding one map. Share it as
// std::shared_ptr<PtyState>. Never write into a pty, sleep or send an event while holding the
// lock; take what you need (the writer, a copy of a text) and let go.
class PtyState {
public:
    PtyState();
    PtyState(const PtyState&) = delete;
    PtyState& operator=(const PtyState&) = delete;

    // Exclusive access to the map for as long as the guard lives.
    class Guard {
    public:
        explicit Guard(PtyState& state) : m_lock(state.m_mutex), m_map(state.m_sessions) {}
        SessionMap& operator*() const { return m_map; }
        SessionMap* operator->() const { return &m_map; }
        SessionMap& map() const { return m_map; }
        // The session under `id`, or null.
        TerminalSession* find(const std::string& id) const;
        void unlock() { m_lock.unlock(); }

    private:
        std::unique_lock<std::mutex> m_lock;
        SessionMap& m_map;
    };

    Guard lock() { return Guard(*this); }

private:
    std::mutex m_mutex;
    SessionMap m_sessions;
};

} // namespace qv
