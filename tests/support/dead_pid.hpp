#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {

// The id of a process that has just ended and been reaped: no process runs under it until
// the ids wrap around.
inline pid_t dead_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace qv::test
