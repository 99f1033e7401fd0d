#pragma once

#include <core/emitter.hpp>
#include <core/result.hpp>
#include <terminal/bridge_env.hpp>
#include <terminal/pty_state.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv {

// Sends "pty:output" {"data", "terminalId"} with a chunk, "pty:exit" {"serial", "terminalId"}
// without ("serial" of the session that ended; left out when the facts name none). A chunk
// that answers the user's input goes ahead of output that can wait.
void emit_pty_event(EventEmitter& emitter, const std::string& terminal_id,
                    const std::optional<std::string>& chunk, const OutputFacts& facts = {});

// An OutputSink over emit_pty_event that keeps the emitter alive.
OutputSink make_pty_event_sink(std::shared_ptr<EventEmitter> emitter);

// The front end's terminal commands. Each returns JSON null (pty_get_scrollback a string) or
// the error text to reject the call with.

// Working folder: HOME when set and valid text, else USERPROFILE likewise, else none.
Result<nlohmann::json> pty_spawn(const std::shared_ptr<PtyState>& state,
                                 TerminalEnvSource* env_source, const std::string& terminal_id,
                                 const std::string& name, std::uint16_t rows, std::uint16_t cols,
                                 const std::optional<std::string>& command, OutputSink sink);

// Queued to the terminal's own writer thread, so the UI never waits for a busy terminal.
// A write error of an earlier call is returned by the next call.
Result<nlohmann::json> pty_write(PtyState& state, const std::string& terminal_id,
                                 const std::string& data);

Result<nlohmann::json> pty_resize(PtyState& state, const std::string& terminal_id,
                                  std::uint16_t rows, std::uint16_t cols);

// Also lifts the terminal's back-pressure for good, so its last output is read to the end.
Result<nlohmann::json> pty_kill(PtyState& state, const std::string& terminal_id);

// The page's emulator has parsed `length` more of the terminal's output (UTF-16 code units).
// The first acknowledgement makes the page the terminal's consumer: from then on the terminal's
// reader waits while the page is far behind (OutputFlow). Unknown ids are no error.
Result<nlohmann::json> pty_ack(PtyState& state, const std::string& terminal_id,
                               std::uint32_t length);

Result<nlohmann::json> pty_get_scrollback(PtyState& state, const std::string& terminal_id);

// A page loaded again takes a running terminal back: sends "pty:replay" {"data", "terminalId"}
// with what the terminal's page was sent so far, in line with its "pty:output" events (those
// before it are in the replay, those after it are not), and makes the new page the terminal's
// consumer. True, or false when no session has the id (nothing is sent).
Result<nlohmann::json> pty_replay(PtyState& state, EventEmitter& emitter,
                                  const std::string& terminal_id);

// The running terminals in the order they were started: {"attached", "command" (when it has
// one), "name", "serial", "status" (once the poller has reported one), "terminalId"};
// "attached" is true for a terminal the back end started. "serial" tells this start of the id
// from earlier and later ones, as in "terminal:status" and "pty:exit".
Result<nlohmann::json> pty_sessions(PtyState& state);

// The page started this terminal for one of its nodes.
void mark_page_terminal(PtyState& state, const std::string& terminal_id);

} // namespace qv
