#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// What a finished child process left behind.
struct ProcessOutput {
    std::string out;
    std::string err;
    int status = -1; // exit status, or 128 + signal number
};

// Standard input of the child: a console (a fresh pseudo-terminal), or a pipe that carries
// `content` and is then closed.
struct StdinSpec {
    bool console = false;
    std::string content;
};

// Standard output of the child: a pipe, or a console (a fresh pseudo-terminal in raw mode, so
// that its bytes arrive as written).
enum class StdoutTo { Pipe, Console };

// Runs `program` with `args` (without the program name) and exactly the environment `env`
// ("NAME=value" entries), and waits for it. Uses posix_spawn: safe in threaded test programs.
ProcessOutput run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const StdinSpec& in = {},
                          StdoutTo out = StdoutTo::Pipe);

} // namespace qv::test
