#pragma once

#include <terminal/pty_state.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace qv {

class PtyHandle;

struct ReaderArgs {
    std::string terminal_id;
    std::shared_ptr<PtyHandle> pty;
    std::shared_ptr<PtyState> state;
    OutputSink sink;
    std::uint64_t serial = 0;
    std::shared_ptr<ReaderLink> link;
    int child = -1;
};

// Reads the pty until its output ends: feeds the session it was started for (never a later
// one under the same id), hands each decoded chunk to the sink, removes its own session at the
// end, announces the end unless the terminal lives on, and reaps the shell.
void pty_reader_loop(ReaderArgs args);

// Starts pty_reader_loop on a detached thread; stops the program with "failed to spawn
// thread" when no thread can be made.
void start_reader_thread(ReaderArgs args);

} // namespace qv
