// The bridge under load, the tool's whole-process time and the batch ask's parallelism.
// Prints its figures beside the references they are judged against.

#include "bench_client.hpp"

#include <ipc/ask.hpp>
#include <ipc/handler.hpp>
#include <ipc/ipc_server.hpp>
#include <ipc/wire.hpp>
#include <terminal/snapshot.hpp>
#include <terminal/spawn.hpp>
#include <workspace/connections.hpp>
#include <workspace/notes.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using bench::max_rss_kb;
using bench::ms_since;

// Returns the reply line, or an empty string when nothing listens or no line came back; load
// treats that empty string as fatal.
std::string exchange(const std::string& name, const std::string& request) {
    return bench::round_trip(name, request);
}

// Throughput is counted over the whole run; both latencies are in microseconds.
struct LoadFigures {
    double per_second;
    double p50_us;
    double p99_us;
};

// `clients` threads, each sending one request per connection for `seconds`.
LoadFigures load(const std::string& name, const std::string& request, int clients, double seconds) {
    // One vector per client, so each thread appends to its own slot without a lock; they are
    // merged only after every thread has joined.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int c = 0; c < clients; ++c) {
        // Only c is captured by value; everything else is taken by reference, which holds because
        // every thread is joined before load returns.
        threads.emplace_back([&, c] {
            auto& mine = latencies[static_cast<std::size_t>(c)];
            while (!stop) {
                auto t = Clock::now();
                // An empty reply aborts the run, so a server that fails fast cannot pass as a fast
                // server.
                if (exchange(name, request).empty()) std::abort();
                mine.push_back(ms_since(t) * 1000.0);
            }
        });
    }
    // The main thread only sleeps here; each client finishes the request it has in flight before
    // it sees stop, so a run lasts slightly longer than `seconds`.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads)
        t.join();
    // Measured after the joins, so the divisor covers every request that was counted.
    double elapsed = ms_since(start) / 1000.0;
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // Percentiles by index into the sorted samples, which must hold at least one: with 200 samples
    // p50 is all[100] and p99 all[198].
    return {static_cast<double>(all.size()) / elapsed, all[all.size() / 2],
            all[all.size() * 99 / 100]};
}

// The reference: a plain thread-per-connection server that reads one line and writes a fixed
// reply, measured beside ours under the same machine load.
std::string start_plain_server() {
    // The pid in the name keeps two concurrent runs from binding the same address; the name goes
    // through wire::abstract_address just as the client's does.
    std::string name = "qv-bench-plain-" + std::to_string(::getpid()) + ".sock";
    auto addr = wire::abstract_address(name);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr->addr), addr->len) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        // Without a bound, listening socket there is nothing to measure, so the run stops.
        std::abort();
    }
    // The accept loop is detached and never returns, which is why main leaves through std::_Exit.
    std::thread([fd] {
        for (;;) {
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept is simply retried.
            if (c < 0) continue;
            // Each connection gets its own detached thread, reads one line of at most
            // kMaxRequestBytes, and receives the same fixed reply whatever it sent.
            std::thread([c] {
                (void)wire::read_line(c, wire::kMaxRequestBytes);
                (void)wire::send_all(c, "{\"ok\":true,\"result\":{}}\n");
                ::close(c);
            }).detach();
        }
    }).detach();
    return name;
}

// Mean wall time of starting `argv` and waiting for it, in milliseconds.
double process_ms(const std::vector<std::string>& args, char** envp, int runs) {
    // The pointers come from the strings in args, which must outlive every spawn below;
    // posix_spawn needs the closing null.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stdout goes to /dev/null, so the tool's output is neither printed nor timed as
    // writes to a terminal.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        pid_t pid;
        // posix_spawn does not search PATH, so argv[0] must be a path, as "/bin/true" and the
        // tool's full path are.
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp) != 0) std::abort();
        int st;
        ::waitpid(pid, &st, 0);
        // A run that fails or dies aborts the whole benchmark instead of being timed as a quick
        // one.
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) std::abort();
    }
    posix_spawn_file_actions_destroy(&fa);
    // Mean over the runs, spawn and wait included: 300 runs taking 600 ms in total give 2 ms.
    return ms_since(start) / runs;
}

// "b<i>"; appended rather than concatenated, which trips GCC 12's -Wrestrict at -O3.
std::string shell_id(int i) {
    std::string id = "b";
    id += std::to_string(i);
    return id;
}

// The session's screen text, or empty when there is no snapshot; main waits for each shell's
// screen to read exactly "$".
std::string screen(PtyState& pty, const std::string& id) {
    auto s = snapshot_session(pty, id);
    return s ? s->screen_text : std::string();
}

} // namespace

int main() {
    auto tmp = fs::temp_directory_path() / ("qv-ipc-bench-" + std::to_string(::getpid()));
    // The variables set below are inherited by every shell spawned later; PS1 of "$ " makes an
    // idle shell's screen read exactly "$", which the wait loop compares against.
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("HOME", tmp.c_str(), 1);
    ::setenv("COMSPEC", "/bin/sh", 1);
    ::setenv("PS1", "$ ", 1);
    auto pty = std::make_shared<PtyState>();
    auto notes = NotesInner::load(tmp / "notes");
    for (int i = 0; i < 10; ++i)
        (void)notes->write("note " + std::to_string(i), "text");
    auto connections = std::make_shared<ConnectionsState>();
    auto started = start_ipc_server(pty, notes, connections, std::nullopt);
    if (!started) {
        std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
        return 1;
    }
    auto server = *started;
    // ids closes the JSON object and ends the line, so "{\"command\":\"debug\"" + ids is a
    // complete request from t1 carrying this token.
    const std::string token = IpcServer::issue_token();
    const std::string ids = ",\"terminalId\":\"t1\",\"token\":\"" + token + "\"}\n";
    // A token is served only while its terminal runs.
    SpawnRequest caller;
    caller.terminal_id = "t1";
    caller.name = "Bench";
    caller.cwd = tmp.string();
    // The token reaches terminal t1 through its environment; without a running t1 the bench cannot
    // authenticate, so it exits.
    caller.env = {{"QUORVANE_TOKEN", token}};
    if (!spawn_terminal(pty, std::move(caller))) return 1;

    std::printf("== one unauthenticated line of 8 MiB of \"[\"\n");
    {
        // kMaxRequestBytes - 1 brackets plus the line feed make a line of exactly kMaxRequestBytes
        // bytes, sent without any token.
        const std::string hostile = std::string(wire::kMaxRequestBytes - 1, '[') + "\n";
        const long rss_before = max_rss_kb();
        auto t = Clock::now();
        const std::string reply = exchange(server->pipe_name(), hostile);
        const double served_ms = ms_since(t);
        // ru_maxrss is a peak, so each difference only shows how far this step raised the peak; 0
        // means it stayed under an earlier high.
        const long rss_served = max_rss_kb();
        std::printf("bridge: %.1f ms, peak RSS +%ld KB, reply %s", served_ms,
                    rss_served - rss_before, reply.c_str());
        // What the line cost when it was built whole before the token check.
        t = Clock::now();
        { json built = json::parse(hostile, nullptr, false); }
        std::printf("building it whole (the former road): %.0f ms, peak RSS +%ld KB\n\n",
                    ms_since(t), max_rss_kb() - rss_served);
    }

    std::printf("== requests over the socket (one connection each)\n");
    const std::string plain = start_plain_server();
    const std::string debug_request = "{\"command\":\"debug\"" + ids;
    (void)load(plain, debug_request, 1, 0.3); // warm-up
    // Warm-up figures are discarded; the plain server's rates for 1 and 8 clients are the divisors
    // in the table below.
    LoadFigures plain_one = load(plain, debug_request, 1, 1.5);
    LoadFigures plain_eight = load(plain, debug_request, 8, 1.5);
    std::printf("plain thread-per-connection server: %.0f req/s with 1 client, %.0f with 8 "
                "(measured elsewhere: about 10000 and 18000-21000)\n",
                plain_one.per_second, plain_eight.per_second);
    std::printf("%-6s %7s %12s %9s %9s %12s %7s\n", "cmd", "clients", "req/s", "p50 us", "p99 us",
                "plain", "ratio");
    // Each command is run with 1 and with 8 clients; the last column divides its rate by the plain
    // server's at the same client count.
    for (const char* cmd : {"debug", "list"}) {
        const std::string request = std::string("{\"command\":\"") + cmd + "\"" + ids;
        (void)load(server->pipe_name(), request, 1, 0.3); // warm-up
        LoadFigures one = load(server->pipe_name(), request, 1, 1.5);
        LoadFigures eight = load(server->pipe_name(), request, 8, 1.5);
        std::printf("%-6s %7d %12.0f %9.1f %9.1f %12.0f %7.2f\n", cmd, 1, one.per_second,
                    one.p50_us, one.p99_us, plain_one.per_second,
                    one.per_second / plain_one.per_second);
        std::printf("%-6s %7d %12.0f %9.1f %9.1f %12.0f %7.2f\n", cmd, 8, eight.per_second,
                    eight.p50_us, eight.p99_us, plain_eight.per_second,
                    eight.per_second / plain_eight.per_second);
        std::printf("%-6s eight clients / one client: %.2fx (goal 1.7x or more)\n", cmd,
                    eight.per_second / one.per_second);
    }

    std::printf("\n== whole-process time of the tool (mean of 300 runs)\n");
    // QV_BINARY_DIR must come from the build; a full path is needed because posix_spawn does not
    // search PATH.
    const std::string tool = std::string(QV_BINARY_DIR) + "/quorvane";
    std::string sock = "QUORVANE_SOCKET=" + server->pipe_name();
    std::string tid = "QUORVANE_TERMINAL_ID=t1";
    std::string tok = "QUORVANE_TOKEN=" + token;
    // The children get these three variables and no others, not even PATH: the socket name, the
    // terminal id and the token.
    char* envp[] = {sock.data(), tid.data(), tok.data(), nullptr};
    (void)process_ms({"/bin/true"}, envp, 30);
    (void)process_ms({tool, "list"}, envp, 30);
    // The first 30 runs of each are discarded as warm-up; the figures below are ratios against
    // /bin/true.
    double t_true = process_ms({"/bin/true"}, envp, 300);
    double t_list = process_ms({tool, "list"}, envp, 300);
    double t_help = process_ms({tool, "help"}, envp, 300);
    std::printf("/bin/true        %8.3f ms\n", t_true);
    std::printf("quorvane help    %8.3f ms  %.2fx true\n", t_help, t_help / t_true);
    std::printf("quorvane list    %8.3f ms  %.2fx true (goal 1.5x or less)\n", t_list,
                t_list / t_true);

    std::printf("\n== batch ask of 32 real shells against one single ask\n");
    std::vector<std::string> names;
    // i runs from 0 to 32, so 33 shells: b0 asks, and b1..b32, shown as "Peer 101".."Peer 132",
    // are each connected from b0 and listed in names.
    for (int i = 0; i <= 32; ++i) {
        std::string id = shell_id(i);
        SpawnRequest r;
        r.terminal_id = id;
        r.name = i == 0 ? "Caller" : "Peer " + std::to_string(100 + i);
        r.cwd = tmp.string();
        if (!spawn_terminal(pty, std::move(r))) return 1;
        if (i > 0) {
            connections->add("b0", id);
            names.push_back("Peer " + std::to_string(100 + i));
        }
    }
    // One 10 s deadline is shared by all 33 shells, not given to each; shells already at "$" pass
    // at once.
    auto until = Clock::now() + std::chrono::seconds(10);
    for (int i = 0; i <= 32; ++i) {
        while (screen(*pty, shell_id(i)) != "$" && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ServerContext context;
    context.server = server;
    context.pty = pty;
    context.notes = notes;
    context.connections = connections;
    context.clock = real_ask_clock();
    auto t0 = Clock::now();
    // The single ask goes to "Peer 101" directly through ask_terminal, without the socket.
    json single = ask_terminal(context, "b0", names[0], "echo single");
    double single_ms = ms_since(t0);
    json batch;
    // Every one of the 32 peers gets the same prompt; a batch time near the single ask's means the
    // peers were asked in parallel.
    for (const auto& n : names)
        batch[n] = "echo batch";
    json body = {{"command", "ask"}, {"terminalId", "b0"}, {"batch", batch}};
    IpcRequest request{body, "ask", token, "b0", "", "", {}};
    t0 = Clock::now();
    // dispatch_ipc_request is called directly, so the batch time excludes any socket or connection
    // cost.
    json reply = dispatch_ipc_request(request, context);
    double batch_ms = ms_since(t0);
    std::size_t answered = 0;
    for (const auto& r : reply["result"]["results"])
        answered += r.contains("output");
    std::printf("single ask       %8.0f ms (%s)\n", single_ms,
                single["ok"] == true ? "answered" : "failed");
    std::printf("batch of 32      %8.0f ms (%zu answered)  %.2fx the single ask (goal about 1x)\n",
                batch_ms, answered, batch_ms / single_ms);

    // All 33 shells and t1 are dismissed before their working directory is removed.
    for (int i = 0; i <= 32; ++i)
        dismiss_terminal(*pty, shell_id(i));
    dismiss_terminal(*pty, "t1");
    std::error_code ec;
    fs::remove_all(tmp, ec);
    // std::_Exit does not flush stdio, so this flush is what gets buffered figures out.
    std::fflush(stdout);
    // The accept thread never ends; leave without unwinding it.
    std::_Exit(0);
}
