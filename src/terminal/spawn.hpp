#pragma once

#include <core/result.hpp>
#include <terminal/bridge_env.hpp>
#include <terminal/pty_state.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv {

struct SpawnRequest {
    std::string terminal_id;
    std::string name;
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
    EnvList env;                        // laid over TERM and TERM_PROGRAM
    std::optional<std::string> cwd;     // absent or not a folder: USERPROFILE, HOME, ours
    std::optional<std::string> command; // typed with a line feed after it, also when empty
    OutputSink sink;                    // empty: no sink
    // Longer than zero: the start command waits for the terminal's first resize, or this long
    // when none comes; input written meanwhile goes after it. A recruit's node gives its size
    // only once it is built; typed at once, the command would start an agent that draws for
    // 24 x 80 first.
    std::chrono::milliseconds command_waits_for_size{0};
};

// How long a recruit's start command waits for the first size of its node.
inline constexpr std::chrono::milliseconds kFirstSizeWait{10000};

// Starts the user's shell in a new pty and stores the session. An id already running makes
// this a successful no-op (the sink is dropped uncalled). Errors carry the system's text.
Status spawn_terminal(const std::shared_ptr<PtyState>& state, SpawnRequest request);

// The same, with the environment built by terminal_env from `env_source` (may be null).
Status spawn_terminal(const std::shared_ptr<PtyState>& state, const std::string& terminal_id,
                      const std::string& name, const std::optional<std::string>& command,
                      const std::optional<std::string>& cwd, std::uint16_t rows, std::uint16_t cols,
                      OutputSink sink, TerminalEnvSource* env_source);

// Types the start command that the session holds for its first size, once; nothing when it
// holds none. Call under the table's lock: it is queued before any input written after it.
void type_held_command(TerminalSession& session);

// The same for the terminal under that id; `serial` other than 0: only into that session.
void type_held_command(PtyState& state, const std::string& terminal_id, std::uint64_t serial = 0);

// How long a killed terminal's pty stays open for a process that escaped its session.
inline constexpr std::chrono::milliseconds kKillGrace{2000};

// Ends every process of the terminal's session (SIGKILL). The session stays listed until its
// reader sees the end, which the last process gone brings, or, `grace` later, the closing of
// our side of the pty. Unknown ids and failures are ignored.
void kill_terminal(PtyState& state, const std::string& terminal_id,
                   std::chrono::milliseconds grace = kKillGrace);

// Removes the session (its pty is released after the lock is let go); its reader then
// announces the end to its sink. False when no session has that id.
bool remove_terminal(PtyState& state, const std::string& terminal_id);

// Kill and remove in one step, as the bridge's dismiss does. False when unknown.
bool dismiss_terminal(PtyState& state, const std::string& terminal_id);

// Holds back a detached terminal's end announcement while it is started again under the
// same id. Call respawned() once the new session runs: the old reader then never announces the
// end, so the front end never shows the living terminal as finished. Dropped without that call
// (the re-spawn failed), the end is announced as for any terminal that has gone.
class RespawnHold {
public:
    RespawnHold() = default;
    explicit RespawnHold(std::shared_ptr<ReaderLink> link);
    RespawnHold(RespawnHold&& other) noexcept;
    RespawnHold& operator=(RespawnHold&& other) noexcept;
    ~RespawnHold();
    void respawned();

private:
    void release(bool respawned);
    std::shared_ptr<ReaderLink> m_link;
};

struct DetachedTerminal {
    std::string name;
    std::optional<std::string> command;
    // The size its node last gave it: the terminal starts again at the size it is shown at.
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
    RespawnHold hold;
};

// For role assignment: under one lock, copy the name, start command and size, kill the shell
// and remove the session. Null when no session has that id.
std::optional<DetachedTerminal> detach_for_respawn(PtyState& state, const std::string& terminal_id);

} // namespace qv
