#include <terminal/reader.hpp>

#include <terminal/output_text.hpp>
#include <terminal/pty_handle.hpp>
#include <terminal/reader_link.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace qv {
namespace {

void call_sink(const OutputSink& sink, const std::string& id,
               const std::optional<std::string>& chunk, const OutputFacts& facts) {
    if (!sink) return;
    try {
        sink(id, chunk, facts);
    } catch (...) {
        // Whatever the sink does with a chunk does not affect the reader.
    }
}

// The shell normally goes when its pty hangs up; one that ignores the hang-up is ended after
// a grace period, so no terminal leaves a zombie or a stray process behind.
void reap(int pid) {
    if (pid <= 0) return;
    for (int i = 0; i < 300; ++i) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return;
        if (r < 0 && errno != EINTR) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(i < 20 ? 1 : 10));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Decoded output on its way to the sink. While the pty keeps delivering, reads are gathered
// into pieces of up to kPiece: one event per 4 KB read would cost the page a call and a write
// per read. A piece goes as soon as the pty has nothing more, so nothing waits for company.
class SinkPieces {
public:
    static constexpr std::size_t kPiece = 64 * 1024;

    SinkPieces(const ReaderArgs& a, std::shared_ptr<OutputFlow> flow,
               std::shared_ptr<ReplayLog> replay)
        : m_args(a), m_flow(std::move(flow)), m_replay(std::move(replay)) {}

    void add(std::string&& text) {
        if (m_pending.empty())
            m_pending = std::move(text);
        else
            m_pending += text;
        if (m_pending.size() >= kPiece) flush();
    }

    void flush() {
        if (m_pending.empty()) return;
        // Counted before the page can see it, so an acknowledgement never outruns the count.
        if (m_flow) m_flow->sent(m_pending);
        // The piece that brings the page up to its bound, after which the reader waits, whatever
        // made it go (the bound, a full piece, a pty that had nothing more for the moment).
        const bool held = m_flow && m_flow->must_wait();
        std::optional<std::string> piece(std::exchange(m_pending, std::string()));
        const OutputFacts facts{m_flow && m_flow->answers_input(), m_args.serial, held};
        const auto send = [&] { call_sink(m_args.sink, m_args.terminal_id, piece, facts); };
        if (m_replay)
            m_replay->record(*piece, send);
        else
            send();
    }

    const std::shared_ptr<OutputFlow>& flow() const { return m_flow; }
    std::size_t pending() const { return m_pending.size(); }

private:
    const ReaderArgs& m_args;
    std::shared_ptr<OutputFlow> m_flow;
    std::shared_ptr<ReplayLog> m_replay;
    std::string m_pending;
};

// The output pieces of the session this reader was started for, with its flow and replay log;
// neither when it has already gone.
SinkPieces session_pieces(const ReaderArgs& a) {
    auto guard = a.state->lock();
    TerminalSession* s = guard.find(a.terminal_id);
    if (!s || s->serial != a.serial) return SinkPieces(a, nullptr, nullptr);
    return SinkPieces(a, s->flow, s->replay);
}

void read_until_end(const ReaderArgs& a, SinkPieces& out) {
    std::string carry;
    std::string tail;
    char buf[kReadChunk];
    const int fd = a.pty->fd();
    OutputFlow* flow = out.flow().get();
    bool wait_first = true;
    for (;;) {
        // The page is far behind: stop reading, so the pty fills and the program waits. What
        // is read but not yet sent counts, or a piece could carry the page past the bound.
        if (flow && flow->must_wait(out.pending())) {
            out.flush();
            if (!flow->wait_for_room([&] { return a.pty->released(); })) return;
        }
        // While output flows, read straight away; poll (beside the wake-up descriptor) only
        // when the pty has nothing, so a busy terminal costs one system call per chunk.
        if (wait_first) {
            out.flush();
            pollfd fds[2] = {{fd, POLLIN, 0}, {a.pty->wake_fd(), POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return; // the session was released
            if (fds[0].revents & POLLNVAL) return;
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        } else if (a.pty->released()) {
            return;
        }
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait_first = true;
                continue;
            }
            if (errno == EINTR) continue;
            return; // EIO: every slave descriptor is closed
        }
        if (n == 0) return;
        // Read again before polling: a short read does not mean the program has finished.
        wait_first = false;
        std::string_view chunk(buf, static_cast<std::size_t>(n));

        std::string text = utf8_stream_decode(carry, chunk);
        std::string plain = text.empty() ? std::string() : strip_ansi(text);
        {
            auto guard = a.state->lock();
            TerminalSession* s = guard.find(a.terminal_id);
            // Only the session this reader was started for: a later one under the same id
            // keeps its own screen, scrollback and counters.
            if (s && s->serial == a.serial) {
                s->screen->feed(chunk);
                s->bell_count += s->screen->take_bells();
                OscMarker m = scan_markers(tail, chunk);
                if (m != OscMarker::None) {
                    s->last_marker = m;
                    ++s->marker_count;
                }
                if (!plain.empty()) append_scrollback(s->scrollback, plain);
            }
        }
        if (!text.empty()) out.add(std::move(text));
    }
}

} // namespace

void pty_reader_loop(ReaderArgs a) {
    try {
        SinkPieces out = session_pieces(a);
        try {
            read_until_end(a, out);
        } catch (...) {
            out.flush(); // what was read still reaches the page before the end
            throw;
        }
        out.flush();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane: terminal reader: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quorvane: terminal reader failed\n");
    }
    try {
        std::unique_ptr<TerminalSession> own;
        {
            auto guard = a.state->lock();
            auto it = guard->find(a.terminal_id);
            if (it != guard->end() && it->second->serial == a.serial) {
                own = std::move(it->second);
                guard->erase(it);
            }
        }
        own.reset();   // released after the lock is let go
        a.pty.reset(); // our hold on the master: once it closes, the shell is hung up
        if (a.sink && a.link->should_announce())
            call_sink(a.sink, a.terminal_id, std::nullopt, OutputFacts{false, a.serial});
        a.sink = nullptr;
        reap(a.child);
    } catch (...) {
        std::fprintf(stderr, "quorvane: terminal reader failed at the end\n");
    }
}

void start_reader_thread(ReaderArgs args) {
    try {
        std::thread(pty_reader_loop, std::move(args)).detach();
    } catch (const std::system_error&) {
        std::fprintf(stderr, "failed to spawn thread\n");
        std::abort();
    }
}

} // namespace qv
