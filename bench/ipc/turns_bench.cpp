// Agents taking turns at the bridge: concurrent asks at one real shell (their latencies, how
// many replies hold their own answer, how many command lines held several prompts), a
// legitimate request beside one agent that holds every connection it can get, beside replies
// nobody reads and beside padded asks waiting in line, and small requests and the program's
// peak RSS under 512 concurrent 8 MiB requests from 16 terminals. The floods come from child
// processes (this program started again with --child), so that every connection they hold is
// another process's and their own memory is not counted.

#include "bench_client.hpp"

#include <ipc/ask.hpp>
#include <ipc/handler.hpp>
#include <ipc/ipc_server.hpp>
#include <ipc/wire.hpp>
#include <terminal/commands.hpp>
#include <terminal/pty_state.hpp>
#include <terminal/screen.hpp>
#include <terminal/snapshot.hpp>
#include <terminal/spawn.hpp>
#include <workspace/connections.hpp>
#include <workspace/notes.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn, so the children inherit the environment main sets before any child
// starts.
extern char** environ;

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using bench::connect_to;
using bench::ms_since;
using bench::round_trip;

// Integer division: 1500 KB reads as 1 MB.
long max_rss_mb() {
    return bench::max_rss_kb() / 1024;
}

// Index p × size, clamped to the last sample: with 10 samples p = 0.5 picks v[5] and p = 1.0 picks
// v[min(9, 10)], the maximum. An empty set reports 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// --- children ------------------------------------------------------------------------------

// Holds `count` connections that never finish a request line (every other one sends half a
// line), opening a new one whenever the server closes one, until killed.
[[noreturn]] void hold_connections(const std::string& name, int count) {
    // -1 marks a slot without a connection, so the first pass opens all of them.
    std::vector<int> fds(static_cast<std::size_t>(count), -1);
    for (;;) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i] >= 0) {
                pollfd p{fds[i], POLLIN, 0};
                // A zero-timeout poll that finds nothing keeps the connection as it is; any other
                // result (data, hang-up or a poll error) closes it and opens a new one.
                if (::poll(&p, 1, 0) == 0) continue;
                ::close(fds[i]);
            }
            // connect_to may give -1; the slot then stays empty and is tried again on the next
            // pass, 20 ms later.
            fds[i] = connect_to(name);
            // Odd slots send an unfinished request; even slots send nothing at all.
            if (fds[i] >= 0 && i % 2) (void)wire::send_all(fds[i], "{\"command\":\"li");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// `count` concurrent note writes of 8 MiB each, all sent from one buffer; prints how they were
// answered.
[[noreturn]] void write_big_notes(const std::string& name, int count, const std::string& ids) {
    // The content leaves 400 bytes of the request limit for the JSON around it; every thread sends
    // the same buffer.
    const std::string content(wire::kMaxRequestBytes - 400, 'x');
    std::atomic<int> ok{0}, refused{0}, other{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            // ids ends in "}\n", so dropping its last two characters leaves the object open for
            // the content field; the pid and i make each note name unique across processes.
            std::string head = "{\"command\":\"note\",\"name\":\"Big " +
                               std::to_string(::getpid()) + "-" + std::to_string(i) +
                               "\",\"sub\":\"write\"" + ids.substr(0, ids.size() - 2) +
                               ",\"content\":\"";
            std::string reply;
            int fd = connect_to(name);
            if (fd >= 0) {
                // send_all's 0 is taken as success: the content is sent only after the head, and
                // the closing quote, brace and line feed only after both.
                if (wire::send_all(fd, head) == 0 && wire::send_all(fd, content) == 0) {
                    (void)wire::send_all(fd, "\"}\n");
                }
                // The reply is read even after a failed send, so a server that refused early is
                // still heard; a connection closed without a line leaves reply empty and counts as
                // other.
                reply = wire::read_line(fd, SIZE_MAX).bytes;
                ::close(fd);
            }
            if (reply.find("\"ok\":true") != std::string::npos) {
                ++ok;
            } else if (reply.find("\"ok\":false") != std::string::npos) {
                ++refused;
            } else {
                ++other;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Three counts on one line, which the parent reads back with sscanf.
    std::printf("%d %d %d\n", ok.load(), refused.load(), other.load());
    std::fflush(stdout);
    std::_Exit(0);
}

// Starts this same program through /proc/self/exe with args after it; the copy gives mutable
// pointers that live until posix_spawn returns.
pid_t start_child(const std::vector<std::string>& args, int* out_fd = nullptr) {
    std::vector<char*> argv;
    std::string self = fs::read_symlink("/proc/self/exe").string();
    argv.push_back(self.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int pipe_fds[2] = {-1, -1};
    // With out_fd, the child's stdout is the pipe's write end and its copy of the read end is
    // closed.
    if (out_fd) {
        if (::pipe(pipe_fds) != 0) std::abort();
        posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes its write end, so reading the other end reaches end of file once the child
    // exits.
    if (out_fd) {
        ::close(pipe_fds[1]);
        *out_fd = pipe_fds[0];
    }
    return pid;
}

// Reads until end of file or an error, then closes fd.
std::string read_all(int fd) {
    std::string s;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
}

// --- asks ----------------------------------------------------------------------------------

std::string scrollback(PtyState& pty, const std::string& id) {
    auto r = pty_get_scrollback(pty, id);
    return r ? r->get<std::string>() : std::string();
}

// The last line of `output` that is an answer ("tag-…" alone).
std::string last_answer(const std::string& output) {
    // Keeps the last line that starts with "tag-": in "echo tag-4x1\ntag-4x1\n$" the echoed
    // command line does not match and "tag-4x1" is returned; with no such line the result is
    // empty.
    std::string last;
    std::size_t at = 0;
    while (at <= output.size()) {
        std::size_t lf = output.find('\n', at);
        std::string line = output.substr(at, lf == std::string::npos ? lf : lf - at);
        if (line.rfind("tag-", 0) == 0) last = line;
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    return last;
}

// The search resumes one byte after each match, so overlapping occurrences count too.
std::size_t count_of(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

void concurrent_asks(ServerContext& context, PtyState& pty, int terminals, int asks) {
    // Z's scrollback before this round, so only lines added during the round are examined below.
    const std::string before = scrollback(pty, "z");
    std::vector<double> latency(static_cast<std::size_t>(asks));
    std::vector<std::string> answer(static_cast<std::size_t>(asks));
    std::vector<std::thread> threads;
    // The round's ask count is in the prefix, so rounds differ: ask 7 of a 40-ask round sends
    // "echo tag-40x7".
    const std::string prefix = "tag-" + std::to_string(asks) + "x";
    for (int i = 0; i < asks; ++i) {
        // Each thread writes only its own slots of latency and answer, so they need no lock.
        threads.emplace_back([&, i] {
            auto t = Clock::now();
            // Asker a(i % terminals) asks Z; with 40 asks and 8 terminals each asker has five asks
            // in flight.
            json reply = ask_terminal(context, "a" + std::to_string(i % terminals), "Z",
                                      "echo " + prefix + std::to_string(i));
            latency[static_cast<std::size_t>(i)] = ms_since(t);
            if (reply["ok"] == true) {
                answer[static_cast<std::size_t>(i)] =
                    last_answer(reply["result"]["output"].get<std::string>());
            }
        });
    }
    for (auto& t : threads)
        t.join();
    int own = 0;
    // A reply holds its own answer when its last tag line equals exactly its own tag, so
    // "tag-40x1" does not count for ask 10.
    for (int i = 0; i < asks; ++i)
        own += answer[static_cast<std::size_t>(i)] == prefix + std::to_string(i);
    // The command lines typed in this round, as the shell echoed them.
    const std::string typed = scrollback(pty, "z").substr(before.size());
    // lines counts command lines holding at least one prompt of this round, mixed those holding
    // two or more, where typed prompts ran together.
    int lines = 0, mixed = 0;
    std::size_t at = 0;
    while (at < typed.size()) {
        std::size_t lf = typed.find('\n', at);
        std::string line = typed.substr(at, lf == std::string::npos ? lf : lf - at);
        const std::size_t prompts = count_of(line, "echo " + prefix);
        lines += prompts > 0;
        mixed += prompts > 1;
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    std::printf("%2d asks from %d terminals: %2d of %2d replies hold their own answer, %2d of %2d "
                "command lines mixed; latency p50 %.0f ms, max %.0f ms\n",
                asks, terminals, own, asks, mixed, lines, percentile(latency, 0.5),
                percentile(latency, 1.0));
    std::fflush(stdout);
}

// One line of a reply for the log: its output with " / " for each line feed, or its error.
std::string reply_line(const json& reply) {
    if (reply["ok"] != true) return "error: " + reply["error"].get<std::string>();
    std::string out = reply["result"]["output"].get<std::string>();
    // Each replacement is searched for again from its own position, which works because " / "
    // holds no line feed: "a\nb" becomes "a / b".
    for (std::size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at))
        out.replace(at, 1, " / ");
    return out;
}

// A peer busy with a command that shows nothing for 12 s, asked again 1.5 s after: the first
// watch ends after 8 s without change, and the second ask must wait for the command's end.
void queued_behind_sleep(ServerContext& context) {
    // Both times are measured from this shared start, so the second includes the 1.5 s before it
    // was sent.
    const auto start = Clock::now();
    json first, second;
    double first_ms = 0, second_ms = 0;
    std::thread a([&] {
        first = ask_terminal(context, "a0", "Z", "sleep 12; echo FIRST-ANSWER");
        first_ms = ms_since(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::thread b([&] {
        second = ask_terminal(context, "a1", "Z", "echo SECOND-ANSWER");
        second_ms = ms_since(start);
    });
    a.join();
    b.join();
    std::printf("first reply after %.0f ms: %s\nsecond reply after %.0f ms: %s\n", first_ms,
                reply_line(first).c_str(), second_ms, reply_line(second).c_str());
    std::fflush(stdout);
}

// A terminal the table lists without a process, answering to `token`.
void add_listed_terminal(PtyState& pty, const std::string& id, const std::string& token) {
    // A session without a process, with a 24 × 80 screen and this token, enough for requests
    // naming this terminal id.
    auto session = std::make_unique<TerminalSession>();
    session->name = "Listed " + id;
    session->bridge_token = token;
    session->screen = std::make_unique<Screen>(24, 80);
    // The lock guard is held to the end of the function; an existing entry under id is replaced.
    auto guard = pty.lock();
    (*guard)[id] = std::move(session);
}

// The same tail as ids in main: terminal id, token, closing brace and line feed.
std::string ids_of(const std::string& id, const std::string& token) {
    return ",\"terminalId\":\"" + id + "\",\"token\":\"" + token + "\"}\n";
}

// Small requests sent one after another until stopped: how they were answered.
struct Probe {
    // Latencies in milliseconds of replies that contained "ok":true.
    std::vector<double> answered;
    int refused = 0;
    // Anything else, an empty reply included.
    int other = 0;
    std::atomic<bool> stop{false};
    std::thread thread;

    // name and request are copied into the thread, so the caller's strings may go; each request
    // waits 20 ms after the previous reply.
    void start(const std::string& name, std::string request) {
        thread = std::thread([this, name, request = std::move(request)] {
            while (!stop) {
                auto t = Clock::now();
                std::string reply = round_trip(name, request);
                if (reply.find("\"ok\":true") != std::string::npos) {
                    answered.push_back(ms_since(t));
                } else if (reply.find("bridge busy") != std::string::npos) {
                    ++refused;
                } else {
                    ++other;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // Must be called once after start and before the Probe is destroyed, since destroying a
    // joinable std::thread terminates the program.
    void finish(const char* what) {
        stop = true;
        thread.join();
        std::printf("  %s: %zu answered (p50 %.1f ms, max %.1f ms), %d refused \"bridge busy\", "
                    "%d other\n",
                    what, answered.size(), percentile(answered, 0.5), percentile(answered, 1.0),
                    refused, other);
    }
};

} // namespace

int main(int argc, char** argv) {
    // Line buffering makes each figure appear as soon as its line is printed, also when stdout is
    // a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Child mode: "--child hold <name> <count>" or "--child write <name> <count> <ids>"; both
    // never return, so 2 means an unknown mode.
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
        const std::string mode = argv[2], name = argv[3];
        if (mode == "hold") hold_connections(name, std::atoi(argv[4]));
        if (mode == "write") write_big_notes(name, std::atoi(argv[4]), argv[5]);
        return 2;
    }
    auto tmp = fs::temp_directory_path() / ("qv-turns-bench-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("HOME", tmp.c_str(), 1);
    ::setenv("COMSPEC", "/bin/sh", 1);
    ::setenv("PS1", "$ ", 1);
    ::setenv("ENV", "", 1);
    // Every shell and child inherits the variables set above; PS1 makes an idle shell show exactly
    // "$", and an empty ENV gives an interactive sh no startup file to read.
    auto pty = std::make_shared<PtyState>();
    auto notes = NotesInner::load(tmp / "notes");
    auto connections = std::make_shared<ConnectionsState>();
    auto started = start_ipc_server(pty, notes, connections, std::nullopt);
    if (!started) {
        std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
        return 1;
    }
    auto server = *started;
    const std::string name = server->pipe_name();
    const std::string token = IpcServer::issue_token();
    // Requests built with ids come from a0, the only asker started with the token.
    const std::string ids = ",\"terminalId\":\"a0\",\"token\":\"" + token + "\"}\n";

    // Z answers; a0..a7 ask it.
    auto spawn = [&](const std::string& id, const std::string& shown, EnvList env) {
        SpawnRequest r;
        r.terminal_id = id;
        r.name = shown;
        r.cwd = tmp.string();
        r.env = std::move(env);
        if (!spawn_terminal(pty, std::move(r))) std::abort();
    };
    spawn("z", "Z", {});
    for (int i = 0; i < 8; ++i) {
        std::string id = "a" + std::to_string(i);
        spawn(id, "Asker " + std::to_string(i),
              i == 0 ? EnvList{{"QUORVANE_TOKEN", token}} : EnvList{});
        connections->add(id, "z");
    }
    // Waits at most 10 s for Z's prompt; the run goes on even if it never appears.
    for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
        auto s = snapshot_session(*pty, "z");
        if (s && s->screen_text == "$") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ServerContext context;
    context.server = server;
    context.pty = pty;
    context.notes = notes;
    context.connections = connections;
    context.clock = real_ask_clock();

    // "--floods": only the floods, without the asks at Z; "--writes": only the last flood, on a
    // server that nothing else has used.
    bool floods_only = false, writes_only = false;
    // Either flag may appear anywhere on the command line.
    for (int i = 1; i < argc; ++i) {
        floods_only = floods_only || std::strcmp(argv[i], "--floods") == 0;
        writes_only = writes_only || std::strcmp(argv[i], "--writes") == 0;
    }
    if (!floods_only && !writes_only) {
        std::printf("== concurrent asks at one real shell (real clock)\n");
        // Four asks from four terminals, one each, then 40 from eight, five each.
        concurrent_asks(context, *pty, 4, 4);
        concurrent_asks(context, *pty, 8, 40);

        std::printf("\n== a second ask while the peer sleeps 12 s (real clock)\n");
        queued_behind_sleep(context);
    }

    if (!writes_only) {
        std::printf(
            "\n== a legitimate request while one agent holds every connection it can get\n");
        const std::string debug_request = "{\"command\":\"debug\"" + ids;
        std::vector<pid_t> holders;
        // 40 processes × 16 = 640 held connections, given 2 s to open before the probing starts.
        for (int i = 0; i < 40; ++i)
            holders.push_back(start_child({"--child", "hold", name, "16"}));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<double> answered;
        int refused = 0, tries = 0;
        for (auto until = Clock::now() + std::chrono::seconds(12); Clock::now() < until; ++tries) {
            auto t = Clock::now();
            std::string reply = round_trip(name, debug_request);
            // Only a reply that holds "connection":"OK" counts as answered; an empty reply or any
            // other counts as refused.
            if (reply.find("\"connection\":\"OK\"") != std::string::npos) {
                answered.push_back(ms_since(t));
            } else {
                ++refused;
            }
            // A try every 250 ms for 12 s, so about 48 tries at most.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        // Each holder is killed and reaped, which closes all of its connections.
        for (pid_t p : holders) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        std::printf("40 processes x 16 held connections: %zu of %d answered (p50 %.1f ms, max %.1f "
                    "ms), %d refused or closed\n",
                    answered.size(), tries, percentile(answered, 0.5), percentile(answered, 1.0),
                    refused);
        std::printf("peak RSS so far: %ld MB\n", max_rss_mb());
    }

    // Terminals without a process: "p" sends small requests, f0..f15 flood.
    const std::string probe_token = IpcServer::issue_token();
    // Terminal p has its own token, so its small requests do not come from a0.
    add_listed_terminal(*pty, "p", probe_token);
    const std::string probe_request = "{\"command\":\"debug\"" + ids_of("p", probe_token);
    const std::string probe_list = "{\"command\":\"list\"" + ids_of("p", probe_token);

    if (!writes_only) {
        std::printf("\n== 4 padded reads of a 4 MiB note whose replies a0 never reads\n");
        {
            // 4 << 20 is 4 MiB of 'n'.
            if (!notes->write("Big", std::string(std::size_t{4} << 20, 'n'))) std::abort();
            // A read of the 4 MiB note padded to nearly the request limit; these four connections
            // never read their reply.
            const std::string padded = "{\"command\":\"note\",\"name\":\"Big\",\"pad\":\"" +
                                       std::string(wire::kMaxRequestBytes - 400, 'p') +
                                       "\",\"sub\":\"read\"" + ids;
            std::vector<int> unread;
            const auto sent = Clock::now();
            for (int i = 0; i < 4; ++i) {
                unread.push_back(connect_to(name));
                (void)wire::send_all(unread.back(), padded);
            }
            Probe probe;
            probe.start(name, probe_list);
            // For 8 s p lists terminals while the four replies wait unread.
            std::this_thread::sleep_for(std::chrono::seconds(8));
            probe.finish("another terminal's list, for 8 s");
            // When the server let each unread reply go (it closes the connection).
            std::vector<double> dropped;
            for (int fd : unread) {
                for (;;) {
                    // POLLRDHUP reports that the server shut its side; each fd is polled every 50
                    // ms until 60 s after sending.
                    pollfd p{fd, POLLRDHUP, 0};
                    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP)) != 0) {
                        // Seconds since sending; the fds are watched one after another, so a later
                        // fd's drop is seen no earlier than the previous fd's.
                        dropped.push_back(ms_since(sent) / 1000);
                        break;
                    }
                    if (ms_since(sent) > 60000) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                ::close(fd);
            }
            std::printf(
                "  unread replies dropped by the server: %zu of 4 within 60 s of sending, at",
                dropped.size());
            for (double d : dropped)
                std::printf(" %.1f s", d);
            std::printf("\n");
        }

        std::printf("\n== 4 asks padded with 8 MiB waiting in line at Z\n");
        {
            // An ask at Z from a0 with nearly 8 MiB of padding before the prompt.
            auto padded_ask = [&](const std::string& prompt) {
                return "{\"command\":\"ask\",\"pad\":\"" +
                       std::string(wire::kMaxRequestBytes - 400, 'p') + "\",\"prompt\":\"" +
                       prompt + "\",\"target\":\"Z\"" + ids;
            };
            std::vector<int> asks;
            asks.push_back(connect_to(name));
            (void)wire::send_all(asks.back(), padded_ask("while :; do date +%N; sleep 0.2; done"));
            for (int i = 0; i < 3; ++i) {
                asks.push_back(connect_to(name));
                (void)wire::send_all(asks.back(), padded_ask("echo waiting"));
            }
            Probe probe;
            // Meanwhile p writes a 100000-byte note again and again.
            probe.start(name, "{\"command\":\"note\",\"content\":\"" + std::string(100000, 'w') +
                                  "\",\"name\":\"Probe\",\"sub\":\"write\"" +
                                  ids_of("p", probe_token));
            std::this_thread::sleep_for(std::chrono::seconds(8));
            probe.finish("another terminal's 100 KB note writes, for 8 s");
            // The queued asks are closed from the last to the first, then Ctrl-C stops Z's loop
            // and a second lets it settle.
            for (auto it = asks.rbegin(); it != asks.rend(); ++it)
                ::close(*it);
            (void)pty_write(*pty, "z", "\x03");
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        std::printf("peak RSS so far: %ld MB\n", max_rss_mb());
    }

    // "--writers N": fewer than 512, for a server that holds every request whole.
    int processes = 32;
    // "--writers N" gives N / 16 processes and at least one: 100 gives 6 processes, 96 writes. By
    // default 32 × 16 = 512.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--writers") == 0)
            processes = std::max(1, std::atoi(argv[i + 1]) / 16);
    std::printf("\n== %d concurrent 8 MiB note writes (%d processes x 16) from 16 terminals\n",
                processes * 16, processes);
    std::vector<std::string> flood_ids;
    // Sixteen listed terminals, each with its own token; process i writes as f(i % 16), so with 32
    // processes each terminal is used by two.
    for (int i = 0; i < 16; ++i) {
        const std::string id = "f" + std::to_string(i), t = IpcServer::issue_token();
        add_listed_terminal(*pty, id, t);
        flood_ids.push_back(ids_of(id, t));
    }
    // ru_maxrss counts only this process, so the children's 8 MiB buffers are not in these
    // figures.
    const long rss_before = max_rss_mb();
    Probe probe;
    probe.start(name, probe_request);
    const auto flood_start = Clock::now();
    std::vector<std::pair<pid_t, int>> writers;
    for (int i = 0; i < processes; ++i) {
        int out = -1;
        pid_t p = start_child({"--child", "write", name, "16", flood_ids[i % 16]}, &out);
        writers.emplace_back(p, out);
    }
    int ok = 0, refused_writes = 0, other = 0;
    // Reading a child's pipe to end of file waits until that child exits; a missing or short line
    // leaves its counts at 0.
    for (auto& [p, out] : writers) {
        int a = 0, b = 0, c = 0;
        std::sscanf(read_all(out).c_str(), "%d %d %d", &a, &b, &c);
        ok += a;
        refused_writes += b;
        other += c;
        ::waitpid(p, nullptr, 0);
    }
    // Runs until the last child has reported.
    const double flood_ms = ms_since(flood_start);
    probe.finish("small requests of another terminal during the flood");
    std::printf("  written %d, refused %d, closed without a reply %d in %.1f s; peak RSS %ld MB "
                "before, %ld MB after (goal: a few hundred MB at most)\n",
                ok, refused_writes, other, flood_ms / 1000, rss_before, max_rss_mb());

    // Only the spawned shells are dismissed; p and f0..f15 have no process.
    for (const auto& id : {"z", "a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"})
        dismiss_terminal(*pty, id);
    std::error_code ec;
    fs::remove_all(tmp, ec);
    // std::_Exit skips stdio's flush, so whatever is still buffered goes out here.
    std::fflush(stdout);
    // The accept thread never ends; leave without unwinding it.
    std::_Exit(0);
}
