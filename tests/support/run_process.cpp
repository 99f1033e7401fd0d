/*
 * Runs a program to its end with exactly the given environment, feeding standard input from a pipe
 * or a pseudo-terminal and collecting standard output and error. Pipes and consoles are made
 * first, posix_spawn maps them onto fds 0, 1 and 2, and the parent closes the child's ends. One
 * poll loop reads both outputs and writes the input in pieces, so no full pipe can block the other
 * side. The child is reaped after both outputs have closed.
 */
#include "run_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace qv::test {
namespace {

// Taken by reference so the fd becomes -1, which poll skips and later calls treat as already
// closed.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A pseudo-terminal whose two ends are closed in children; a raw one passes every byte as
// written (no line feed becomes CR LF).
void open_console(int& master, int& slave, bool raw) {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr)) {
        throw std::runtime_error("openpty failed");
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios mode{};
    // Raw mode is set through the slave end; if its settings cannot be read, the console keeps its
    // default mode.
    if (raw && ::tcgetattr(slave, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(slave, TCSANOW, &mode);
    }
}

} // namespace

ProcessOutput run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const StdinSpec& in, StdoutTo out) {
    int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
    int master = -1, slave = -1;
    if (::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    int out_master = -1, out_slave = -1;
    // The master end stands in for the output pipe's read end, so the read loop below needs no
    // separate case.
    if (out == StdoutTo::Console) {
        open_console(out_master, out_slave, true);
        // The child writes to the console; its output is read from the console's other end.
        close_fd(out_pipe[1]);
        close_fd(out_pipe[0]);
        out_pipe[0] = out_master;
        out_pipe[1] = out_slave;
    }
    int child_in;
    // A console input is never written: in_pipe stays at -1, content is ignored, and master stays
    // open until the child is reaped.
    if (in.console) {
        open_console(master, slave, false);
        child_in = slave;
    } else {
        if (::pipe2(in_pipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
        child_in = in_pipe[0];
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, child_in, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Only these entries reach the child; nothing is inherited from this process.
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // A child that exits before reading its input must not kill the test with SIGPIPE; the
    // child itself gets the default disposition back.
    ::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // Closing the child's ends here lets reads see end of file and writes fail once the child
    // exits.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(slave);
    close_fd(in_pipe[0]);
    if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));

    ProcessOutput r;
    std::size_t written = 0;
    // Empty content closes input at once, so the child reads end of file instead of waiting.
    if (in_pipe[1] >= 0 && in.content.empty()) close_fd(in_pipe[1]);
    while (out_pipe[0] >= 0 || err_pipe[0] >= 0) {
        pollfd p[3] = {
            {out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        int* fds[2] = {&out_pipe[0], &err_pipe[0]};
        std::string* sinks[2] = {&r.out, &r.err};
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read as well, so the read's zero or error result closes the
            // fd.
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[8192];
            ssize_t n = ::read(*fds[i], buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) { // a console's end gives EIO at the close
                close_fd(*fds[i]);
            }
        }
        // A partial write resumes from written on the next round; a failed write, such as a broken
        // pipe with SIGPIPE ignored, closes the input.
        if (p[2].fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n =
                ::write(in_pipe[1], in.content.data() + written, in.content.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == in.content.size()) close_fd(in_pipe[1]);
        }
    }
    close_fd(in_pipe[1]);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    close_fd(master);
    // Example: a child killed by SIGKILL (signal 9) gets status 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

} // namespace qv::test
