/*
 * Finds a terminal's writer under the table lock, checking the optional serial, then writes
 * outside the lock and maps the outcome to InputWriteResult.
 */
#include <terminal/input.hpp>

#include <terminal/pty_writer.hpp>
#include <terminal/spawn.hpp>

namespace qv {

InputWriteResult write_terminal_input(PtyState& state, const std::string& terminal_id,
                                      std::string_view bytes, std::optional<std::uint64_t> serial) {
    std::shared_ptr<PtyWriter> writer;
    {
        auto guard = state.lock();
        TerminalSession* s = guard.find(terminal_id);
        // A session under the id but with another serial counts as absent.
        if (s && (!serial || s->serial == *serial)) {
            type_held_command(*s); // the start command first
            writer = s->writer;
        }
    }
    if (!writer) return {InputWriteResult::Kind::NoTerminal, {}};
    Status st = writer->write(bytes);
    if (!st.ok()) return {InputWriteResult::Kind::Failed, "write failed: " + st.error()};
    return {};
}

} // namespace qv
