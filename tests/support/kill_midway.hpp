#pragma once

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {

// Forks a child that runs `work`, which calls its argument once it has reached the point to
// be killed at; `delay_us` after that the child is killed with SIGKILL and reaped. Returns
// false when the child ended by itself before or without reaching that point.
inline bool kill_child_at(const std::function<void(const std::function<void()>& reached)>& work,
                          unsigned delay_us = 0) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::close(ready[0]);
        work([&] {
            if (::write(ready[1], "r", 1) != 1) ::_exit(3);
        });
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (started) ::usleep(delay_us);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return started && WIFSIGNALED(status);
}

// Forks a child that calls `write_once` until it is killed, lets it run `delay_us` past its
// first completed write, then kills it with SIGKILL and reaps it. Returns false when the
// child ended by itself (`write_once` failed).
inline bool kill_writer_midway(const std::function<bool()>& write_once, unsigned delay_us) {
    return kill_child_at(
        [&](const std::function<void()>& reached) {
            for (bool first = true;; first = false) {
                if (!write_once()) ::_exit(2);
                if (first) reached();
            }
        },
        delay_us);
}

} // namespace qv::test
