/*
 * Starts qv_driver from the build folder as a child with one pipe on its standard input and one on
 * its standard output, and exchanges newline-ended JSON lines with it. call and call_line write
 * one line, then pump the output until a reply is queued. pump sorts lines into m_replies and
 * m_events, so events seen while waiting for a reply stay available to wait_event and events().
 * finish closes the input and reaps the child; the destructor calls it and falls back to SIGKILL.
 */
#include <support/driver_process.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qv::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because a negative poll timeout waits without end, while zero returns at once
// once the deadline has passed.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

DriverProcess::DriverProcess(const std::vector<EnvChange>& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Applied after the inherited copy, so a value replaces an inherited one and nullopt removes
    // it; a later change for the same name wins.
    for (const auto& [name, value] : env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> flat;
    for (const auto& [k, v] : vars)
        flat.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : flat)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    // O_CLOEXEC keeps these pipe ends out of the child except the two duplicated onto its fds 0
    // and 1, since a dup2 copy does not keep the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = std::string(QV_BINARY_DIR) + "/qv_driver";
    char* argv[] = {program.data(), nullptr};
    int rc = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps only the write end of the child's input and the read end of its output;
    // closing the child's ends above lets m_out reach end of file once the child exits.
    m_in = in[1];
    m_out = out[0];
    if (rc != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
}

// Gives the driver five seconds to end after its input is closed; one still running is killed and
// reaped, so no child outlives the object.
DriverProcess::~DriverProcess() {
    if (m_pid > 0) {
        finish(std::chrono::seconds(5));
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    if (m_in >= 0) ::close(m_in);
    if (m_out >= 0) ::close(m_out);
}

// One poll and at most one read per call, then every complete line in m_buffer is parsed and a
// trailing partial line waits for the next call. EINTR returns true so callers loop with the same
// deadline; end of file or a read error closes m_out, and every later call returns false at once.
bool DriverProcess::pump(Clock::time_point deadline) {
    if (m_out < 0) return false;
    pollfd p{m_out, POLLIN, 0};
    int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    char buf[65536];
    ssize_t got = ::read(m_out, buf, sizeof buf);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) {
        ::close(m_out);
        m_out = -1;
        return false;
    }
    m_buffer.append(buf, static_cast<std::size_t>(got));
    std::size_t start = 0;
    // Example: a buffer of "A\nB\nC" yields lines A and B, start ends at 4, and the erase below
    // leaves "C".
    for (std::size_t nl; (nl = m_buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
        json line = parse_json(std::string_view(m_buffer).substr(start, nl - start));
        if (!line.is_object()) continue; // not the driver's protocol
        // A line with "event" is an event even if it also has "ok"; an object with none of these
        // keys is dropped.
        if (line.contains("event"))
            m_events.push_back({line.value("event", ""), line.value("payload", json())});
        else if (line.contains("ok") || line.contains("err"))
            m_replies.push_back(std::move(line));
    }
    m_buffer.erase(0, start);
    return true;
}

DriverProcess::Reply DriverProcess::call(const std::string& cmd, const json& args,
                                         std::chrono::milliseconds timeout) {
    return call_line(to_wire(json{{"cmd", cmd}, {"args", args}}), timeout);
}

DriverProcess::Reply DriverProcess::call_line(const std::string& line,
                                              std::chrono::milliseconds timeout) {
    // write may take only part of the line, so the loop resumes at sent; a zero or failed write
    // ends the call before any waiting.
    const std::string text = line + "\n";
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t w = ::write(m_in, text.data() + sent, text.size() - sent);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return {false, nullptr, "driver input closed"};
        sent += static_cast<std::size_t>(w);
    }
    const auto deadline = Clock::now() + timeout;
    while (m_replies.empty()) {
        if (!pump(deadline)) {
            if (!m_replies.empty()) break;
            return {false, nullptr, m_out < 0 ? "driver ended" : "no answer in time"};
        }
    }
    // Replies are matched to calls only by order: the oldest queued reply answers this call.
    json r = std::move(m_replies.front());
    m_replies.erase(m_replies.begin());
    if (r.is_object() && r.contains("ok")) return {true, r["ok"], ""};
    if (r.is_object() && r.contains("err") && r["err"].is_string())
        return {false, nullptr, r["err"].get<std::string>()};
    // Reached for example by an "err" that is not a string; the whole line is quoted in the error.
    return {false, nullptr, "unreadable answer: " + to_wire(r)};
}

// The scan restarts at next after each pump, so earlier events still match; the returned event is
// a copy and stays in m_events.
std::optional<DriverProcess::Event>
DriverProcess::wait_event(const std::function<bool(const Event&)>& match,
                          std::chrono::milliseconds timeout, std::size_t from) {
    const auto deadline = Clock::now() + timeout;
    std::size_t next = from;
    for (;;) {
        for (; next < m_events.size(); ++next)
            if (match(m_events[next])) return m_events[next];
        // Nothing new arrives once pump says no: the time is up or the driver has ended.
        if (!pump(deadline)) return std::nullopt;
    }
}

// Closing the input gives the driver end of file; a second call skips both steps because m_in and
// m_pid are reset. Returns -1 when there is no child, the time runs out, or the child ended by a
// signal.
int DriverProcess::finish(std::chrono::milliseconds timeout) {
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
    if (m_pid <= 0) return -1;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Keep reading, so a driver blocked on a full output pipe can still end.
        if (m_out >= 0) pump(Clock::now() + std::chrono::milliseconds(10));
        int status = 0;
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (Clock::now() >= deadline) return -1;
        // Once output has ended pump no longer waits, so this sleep keeps the loop from spinning;
        // while output is open the 10 ms poll paces it.
        if (m_out < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace qv::test
