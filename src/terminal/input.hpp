#pragma once

#include <terminal/pty_state.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct InputWriteResult {
    enum class Kind { Written, NoTerminal, Failed };
    Kind kind = Kind::Written;
    std::string error; // Failed: "write failed: " and the system's text
    bool ok() const { return kind == Kind::Written; }
};

// Writes all of `bytes` into the terminal's input and waits until they are taken, in order with
// every other write to that terminal. The table's lock is held only to find the writer, so a
// terminal that does not read stalls this caller alone. With `serial`, only that start of the
// terminal takes them: another start under the id counts as no terminal, so bytes meant for a
// process never reach its successor. Used by the bridge's ask.
InputWriteResult write_terminal_input(PtyState& state, const std::string& terminal_id,
                                      std::string_view bytes,
                                      std::optional<std::uint64_t> serial = std::nullopt);

} // namespace qv
