#include <terminal/spawn.hpp>

#include <core/durable_file.hpp>
#include <core/home.hpp>
#include <core/utf8.hpp>
#include <terminal/pty_handle.hpp>
#include <terminal/pty_writer.hpp>
#include <terminal/reader.hpp>
#include <terminal/reader_link.hpp>
#include <terminal/shell_integration.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qv {
namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_next_serial{1};

std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// COMSPEC when set and valid text (so tests and users can choose), else SHELL when not empty,
// else the passwd entry's shell, else /bin/sh.
std::string choose_shell() {
    if (auto v = env_var("COMSPEC"); v && is_valid_utf8(*v)) return *v;
    if (auto v = env_var("SHELL"); v && !v->empty()) return *v;
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_shell &&
        *pw.pw_shell)
        return pw.pw_shell;
    return "/bin/sh";
}

std::string file_name_of(const std::string& shell) {
    auto at = shell.find_last_of("/\\");
    return at == std::string::npos ? shell : shell.substr(at + 1);
}

// The child's environment: ours, with later settings replacing earlier ones of the same name.
class ChildEnv {
public:
    ChildEnv() {
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            set(entry.substr(0, eq), entry.substr(eq + 1));
        }
    }
    void set(const std::string& name, const std::string& value) {
        for (auto& [n, v] : m_vars)
            if (n == name) {
                v = value;
                return;
            }
        m_vars.emplace_back(name, value);
    }
    std::optional<std::string> get(const std::string& name) const {
        for (const auto& [n, v] : m_vars)
            if (n == name) return v;
        return std::nullopt;
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        out.reserve(m_vars.size());
        for (const auto& [n, v] : m_vars)
            out.push_back(n + "=" + v);
        return out;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_vars;
};

bool is_dir(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

// Replaces the file whole (replace_file): a shell starting at the same moment reads the old
// script or the new one, never half of one.
bool write_script(const fs::path& target, const std::string& text) {
    DurableFileOptions options;
    options.new_mode = 0644;
    // Written anew at every spawn, so a power cut loses nothing; a flush would only hold up
    // the spawn.
    options.sync = false;
    return !replace_file(target, text, options);
}

struct Integration {
    std::vector<std::string> extra_args;
    std::optional<std::string> zdotdir;
};

Integration shell_integration(const std::string& shell) {
    const std::string file = file_name_of(shell);
    const bool zsh = file.find("zsh") != std::string::npos;
    const bool bash = !zsh && file.find("bash") != std::string::npos;
    if (!zsh && !bash) return {};
    const auto found = shell_integration_folder();
    if (!found) return {};
    const fs::path& folder = *found;
    const std::string home_text = to_valid_utf8(home_value().value_or(""));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return {};
    remove_stale_temp_files(folder);
    Integration out;
    if (zsh) {
        if (!write_script(folder / ".zshrc", zsh_integration_script(home_text))) return {};
        out.zdotdir = folder.string();
    } else {
        fs::path script = folder / "bashrc";
        if (!write_script(script, bash_integration_script(home_text))) return {};
        out.extra_args = {"--rcfile", script.string(), "-i"};
    }
    return out;
}

// The program to execute: a name without a slash is looked up on the child's PATH.
std::optional<std::string> resolve_program(const std::string& shell, const ChildEnv& env) {
    if (shell.empty()) return std::nullopt;
    if (shell.find('/') != std::string::npos) return shell;
    std::string path = env.get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
        // Built with appends: g++ 12 warns falsely (-Wrestrict) about the chained operator+.
        std::string candidate = dir.empty() ? std::string(".") : dir;
        candidate.append("/").append(shell);
        if (::access(candidate.c_str(), X_OK) == 0 && !is_dir(candidate)) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

struct OpenedPty {
    int master = -1;
    int slave = -1;
};

Result<OpenedPty> open_pty(std::uint16_t rows, std::uint16_t cols) {
    // Close-on-exec, or every shell inherits the master and no terminal ever hangs up.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return err(std::strerror(errno));
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        int e = errno;
        ::close(master);
        return err(std::strerror(e));
    }
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        int e = errno;
        ::close(master);
        return err(std::strerror(e));
    }
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = cols;
    ::ioctl(master, TIOCSWINSZ, &ws);
    return OpenedPty{master, slave};
}

// Everything the child needs, built before fork: after fork only async-signal-safe calls.
Result<int> start_child(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::optional<std::string>& cwd,
                        int slave) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* dir = cwd ? cwd->c_str() : nullptr;

    // The exec failure comes back through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return err(std::strerror(errno));

    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return err(std::strerror(e));
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < NSIG; ++s) {
            struct sigaction sa {};
            sa.sa_handler = SIG_DFL;
            ::sigaction(s, &sa, nullptr);
        }
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        if (slave > 2) ::close(slave);
        if (dir) [[maybe_unused]]
            int ignored = ::chdir(dir);
        ::execve(program.c_str(), argv.data(), envp.data());
        int e = errno;
        [[maybe_unused]] auto n = ::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return err(std::strerror(child_errno));
    }
    return static_cast<int>(pid);
}

// A held start command that no resize released is typed when its wait is over.
void type_when_waited(const std::shared_ptr<PtyState>& state, const std::string& terminal_id,
                      std::uint64_t serial, std::chrono::milliseconds wait) {
    std::weak_ptr<PtyState> table = state;
    try {
        std::thread([table, terminal_id, serial, wait] {
            std::this_thread::sleep_for(wait);
            if (auto held = table.lock()) type_held_command(*held, terminal_id, serial);
        }).detach();
    } catch (const std::system_error&) {
        type_held_command(*state, terminal_id, serial); // no thread for the wait: typed now
    }
}

} // namespace

void type_held_command(TerminalSession& session) {
    if (!session.held_command) return;
    // Queued, not written: it returns at once. A write that fails later finds the pty gone,
    // and the terminal's end is announced as for any other.
    if (session.writer)
        static_cast<void>(session.writer->enqueue(std::move(*session.held_command)));
    session.held_command.reset();
}

void type_held_command(PtyState& state, const std::string& terminal_id, std::uint64_t serial) {
    auto guard = state.lock();
    TerminalSession* s = guard.find(terminal_id);
    if (s && (serial == 0 || s->serial == serial)) type_held_command(*s);
}

Status spawn_terminal(const std::shared_ptr<PtyState>& state, SpawnRequest req) {
    {
        auto guard = state->lock();
        if (guard.find(req.terminal_id)) return {};
    }

    auto opened = open_pty(req.rows, req.cols);
    if (!opened) return err(opened.error());
    const int slave = opened->slave;
    auto pty = std::make_shared<PtyHandle>(opened->master);
    if (!pty->valid()) {
        ::close(slave);
        return err(std::strerror(errno));
    }

    const std::string shell = choose_shell();
    ChildEnv env;
    env.set("TERM", "xterm-256color");
    env.set("TERM_PROGRAM", "Quorvane");
    for (const auto& [name, value] : req.env)
        env.set(name, value);

    // Absent, or not a folder: USERPROFILE of the child's environment, else HOME, else ours.
    std::optional<std::string> cwd;
    if (req.cwd && is_dir(*req.cwd)) {
        cwd = req.cwd;
    } else if (auto up = env.get("USERPROFILE"); up && is_dir(*up)) {
        cwd = up;
    } else if (auto home = env.get("HOME"); home && is_dir(*home)) {
        cwd = home;
    }

    Integration integration = shell_integration(shell);
    if (integration.zdotdir) env.set("ZDOTDIR", *integration.zdotdir);
    std::vector<std::string> args{shell};
    args.insert(args.end(), integration.extra_args.begin(), integration.extra_args.end());

    auto program = resolve_program(shell, env);
    if (!program) {
        ::close(slave);
        return err(std::strerror(ENOENT));
    }
    auto child = start_child(*program, args, env.entries(), cwd, slave);
    ::close(slave); // released right after the start, whether it succeeded or not
    if (!child) return err(child.error());

    ::fcntl(pty->fd(), F_SETFL, ::fcntl(pty->fd(), F_GETFL) | O_NONBLOCK);

    auto session = std::make_unique<TerminalSession>();
    session->name = std::move(req.name);
    session->screen = std::make_unique<Screen>(req.rows, req.cols);
    session->rows = req.rows;
    session->cols = req.cols;
    session->command = req.command;
    const bool held = req.command && req.command_waits_for_size.count() > 0;
    if (held) session->held_command = *req.command + "\n";
    session->writer = std::make_shared<PtyWriter>(pty);
    session->master = pty;
    session->child = *child;
    session->bridge_token = bridge_token_in(req.env);
    session->serial = g_next_serial.fetch_add(1);
    session->link = std::make_shared<ReaderLink>();
    // The shell's first output is the prompt the user waits for, as for a key's echo: it goes
    // at once, not with the next batch of the other terminals' output.
    session->flow->note_input();

    ReaderArgs reader{req.terminal_id, pty,           state,         std::move(req.sink),
                      session->serial, session->link, session->child};
    const std::shared_ptr<PtyWriter> writer = session->writer;
    const std::uint64_t serial = session->serial;
    const int pid = session->child;
    std::unique_ptr<TerminalSession> replaced;
    {
        auto guard = state->lock();
        auto& slot = (*guard)[req.terminal_id];
        replaced = std::move(slot);
        slot = std::move(session);
        // The terminal lives on under this id: its old reader must not announce an end.
        if (replaced && replaced->link) replaced->link->supersede();
    }
    replaced.reset();

    if (held) {
        start_reader_thread(std::move(reader));
        type_when_waited(state, req.terminal_id, serial, req.command_waits_for_size);
        return {};
    }
    // Typed once the session is listed: the bridge serves a token only while its terminal is
    // listed, and a start command may run the tool at once.
    if (req.command) {
        Status st = writer->write(*req.command + "\n");
        if (!st.ok()) {
            std::unique_ptr<TerminalSession> own;
            {
                auto guard = state->lock();
                auto it = guard->find(req.terminal_id);
                if (it != guard->end() && it->second->serial == serial) {
                    own = std::move(it->second);
                    guard->erase(it);
                }
            }
            own.reset();
            reader.pty.reset();
            pty.reset();
            // The shell hangs up with its pty; reap it so no zombie stays.
            std::thread([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            return err(st.error());
        }
    }
    start_reader_thread(std::move(reader));
    return {};
}

Status spawn_terminal(const std::shared_ptr<PtyState>& state, const std::string& terminal_id,
                      const std::string& name, const std::optional<std::string>& command,
                      const std::optional<std::string>& cwd, std::uint16_t rows, std::uint16_t cols,
                      OutputSink sink, TerminalEnvSource* env_source) {
    SpawnRequest req;
    req.terminal_id = terminal_id;
    req.name = name;
    req.rows = rows;
    req.cols = cols;
    req.env = terminal_env(env_source, terminal_id);
    req.cwd = cwd;
    req.command = command;
    req.sink = std::move(sink);
    return spawn_terminal(state, std::move(req));
}

namespace {

// The session id of process `pid` (field 6 of /proc/<pid>/stat, after the command name in
// parentheses, which may itself hold blanks and parentheses), or -1.
pid_t session_of(const char* pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return -1;
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    int ppid = 0, pgrp = 0, sid = -1;
    char state = 0;
    if (!close || std::sscanf(close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &sid) != 4)
        return -1;
    return sid;
}

// Ends every process of the terminal's session: the shell's own group, and the groups of its
// jobs (an interactive shell gives each background job a group of its own). A job that ignores
// the hang-up would otherwise keep the pty open, and so the session, its reader and its token.
// Called under the table's lock, while the shell is not yet reaped, so the id is still ours.
void kill_session(int leader) {
    if (leader <= 0) return;
    ::killpg(leader, SIGKILL);
    ::kill(leader, SIGKILL);
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(proc)) {
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            if (session_of(e->d_name) == leader) ::kill(std::atoi(e->d_name), SIGKILL);
        }
        ::closedir(proc);
    }
}

} // namespace

void kill_terminal(PtyState& state, const std::string& terminal_id,
                   std::chrono::milliseconds grace) {
    auto guard = state.lock();
    TerminalSession* s = guard.find(terminal_id);
    if (!s) return;
    // From the kill on nothing speaks for the terminal, not even for the moments its session
    // stays listed: a process that escaped the kill is refused at once.
    s->bridge_token.clear();
    kill_session(s->child);
    // A process that left the session (setsid) may still hold the pty open; after the grace
    // our side is closed, so the reader ends and the session leaves the table all the same.
    if (s->master && s->master->arm_close()) {
        std::weak_ptr<PtyHandle> pty = s->master;
        try {
            std::thread([pty, grace] {
                std::this_thread::sleep_for(grace);
                if (auto held = pty.lock()) held->release();
            }).detach();
        } catch (const std::system_error&) {
            s->master->release(); // no thread for the wait: close at once
        }
    }
}

namespace {
std::unique_ptr<TerminalSession> take(PtyState::Guard& guard, const std::string& id, bool kill) {
    auto it = guard->find(id);
    if (it == guard->end()) return nullptr;
    std::unique_ptr<TerminalSession> s = std::move(it->second);
    guard->erase(it);
    if (kill) kill_session(s->child);
    return s;
}
} // namespace

bool remove_terminal(PtyState& state, const std::string& terminal_id) {
    std::unique_ptr<TerminalSession> gone;
    {
        auto guard = state.lock();
        gone = take(guard, terminal_id, false);
    }
    return gone != nullptr;
}

bool dismiss_terminal(PtyState& state, const std::string& terminal_id) {
    std::unique_ptr<TerminalSession> gone;
    {
        auto guard = state.lock();
        gone = take(guard, terminal_id, true);
    }
    return gone != nullptr;
}

RespawnHold::RespawnHold(std::shared_ptr<ReaderLink> link) : m_link(std::move(link)) {}
RespawnHold::RespawnHold(RespawnHold&& other) noexcept : m_link(std::move(other.m_link)) {}
RespawnHold& RespawnHold::operator=(RespawnHold&& other) noexcept {
    if (this != &other) {
        release(false);
        m_link = std::move(other.m_link);
    }
    return *this;
}
RespawnHold::~RespawnHold() {
    release(false);
}
void RespawnHold::respawned() {
    release(true);
}
void RespawnHold::release(bool respawned) {
    if (m_link) m_link->resolve_hold(respawned);
    m_link.reset();
}

std::optional<DetachedTerminal> detach_for_respawn(PtyState& state,
                                                   const std::string& terminal_id) {
    std::unique_ptr<TerminalSession> gone;
    DetachedTerminal out;
    {
        auto guard = state.lock();
        TerminalSession* s = guard.find(terminal_id);
        if (!s) return std::nullopt;
        out.name = s->name;
        out.command = s->command;
        out.rows = s->rows;
        out.cols = s->cols;
        if (s->link) {
            s->link->hold();
            out.hold = RespawnHold(s->link);
        }
        gone = take(guard, terminal_id, true);
    }
    return out;
}

} // namespace qv
