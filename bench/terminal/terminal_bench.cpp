// Throughput of the per-terminal output pipeline against the pty itself and a bare libvterm
// screen, plus screen-text, status-poller and poller-interference figures.
//
// Usage: qv_terminal_bench [working] [megabytes per corpus, default 8] [runs, default 5]
// Every figure is a median; compare ratios within one run (the machine is noisy).
#include <terminal/commands.hpp>
#include <terminal/output_text.hpp>
#include <terminal/pty_state.hpp>
#include <terminal/screen.hpp>
#include <terminal/screen_text.hpp>
#include <terminal/snapshot.hpp>
#include <terminal/spawn.hpp>
#include <terminal/status_poller.hpp>

#include <core/emitter.hpp>
#include <core/json.hpp>

#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Every screen model, pty and tmux session in these figures is 50 rows by 200 columns; only the
// working terminals further down are spawned at 24x80.
constexpr int kRows = 50;
constexpr int kCols = 200;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Takes the vector by value, so sorting leaves the caller's copy alone. For an even count it
// returns the upper of the two middle values: {1, 2, 3, 4} gives 3. It reads v[size / 2], so
// callers must pass at least one value, which means runs must be at least 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Calls f once per run, in order, and each return value is one sample for median.
double median_of(int runs, const std::function<double()>& f) {
    std::vector<double> v;
    for (int i = 0; i < runs; ++i)
        v.push_back(f());
    return median(v);
}

// ---- corpora -------------------------------------------------------------------------------

std::string word(std::mt19937& rng) {
    // A fixed vocabulary of short words, a path, a template type and a bracketed percentage. The
    // corpora and the full screen all draw from it.
    static const char* words[] = {"error",
                                  "warning",
                                  "src/main.cpp",
                                  "compiling",
                                  "done",
                                  "the",
                                  "value",
                                  "42",
                                  "function",
                                  "return",
                                  "std::vector<int>",
                                  "ok",
                                  "linking",
                                  "target",
                                  "build",
                                  "[100%]",
                                  "test",
                                  "passed"};
    // Each corpus seeds its own mt19937, so the same seed always yields the same words and every
    // run of the bench is fed identical bytes.
    return words[rng() % std::size(words)];
}

// Builds lines until the output reaches size. The check happens before each line, so the result
// can pass size by up to one line. Each line keeps adding words plus a space until it reaches len,
// so it can pass len by up to one word.
std::string plain_corpus(std::size_t size) {
    std::mt19937 rng(1);
    std::string out;
    while (out.size() < size) {
        // 20 + rng() % 130 gives a target width of 20 to 149 characters.
        std::size_t len = 20 + rng() % 130;
        std::string line;
        while (line.size() < len)
            line += word(rng) + " ";
        out += line + "\n";
    }
    return out;
}

// Wraps each word in a foreground SGR of 31 to 37 followed by a reset. About one word in five also
// gets a 256-colour star. `visible` counts only the word and its space, not the escape bytes or
// the star, so a line's byte length is well above len.
std::string coloured_corpus(std::size_t size) {
    std::mt19937 rng(2);
    std::string out;
    while (out.size() < size) {
        std::size_t len = 20 + rng() % 130;
        std::size_t visible = 0;
        std::string line;
        while (visible < len) {
            std::string w = word(rng);
            // 31 + rng() % 7 picks colours 31..37; the closing \x1b[0m resets all attributes
            // before the next word.
            line += "\x1b[" + std::to_string(31 + rng() % 7) + "m" + w + "\x1b[0m ";
            if (rng() % 5 == 0) line += "\x1b[38;5;" + std::to_string(rng() % 256) + "m*\x1b[39m";
            visible += w.size() + 1;
        }
        out += line + "\n";
    }
    return out;
}

// The pieces mix 2-byte Latin, Greek and Cyrillic letters, 3-byte CJK, kana and box-drawing
// characters, and a 4-byte emoji. Each line has 5 to 29 pieces.
std::string utf8_corpus(std::size_t size) {
    std::mt19937 rng(3);
    static const char* pieces[] = {"héllo ",    "naïve ", "日本語の", "テキスト ", "│ ",
                                   "─┼─ ",      "✓ ",     "→ ",       "Ελληνικά ", "кириллица ",
                                   "中文字符 ", "😀 ",     "abc "};
    std::string out;
    while (out.size() < size) {
        std::size_t n = 5 + rng() % 25;
        for (std::size_t i = 0; i < n; ++i)
            out += pieces[rng() % std::size(pieces)];
        out += "\n";
    }
    return out;
}

// A full-screen program redrawing its frame: cursor moves, erases, colours, alternate screen.
std::string redraw_corpus(std::size_t size) {
    // The alternate screen is entered once at the start and left once at the end, so every frame
    // in between is drawn on it.
    std::mt19937 rng(4);
    std::string out = "\x1b[?1049h";
    int frame = 0;
    while (out.size() < size) {
        // Each frame homes the cursor, draws a bold white-on-blue header with the frame number,
        // and erases the rest of the row.
        out += "\x1b[H\x1b[1;37;44m top - frame " + std::to_string(frame++) + "\x1b[K\x1b[0m";
        // Rows 2..kRows are each placed with an absolute cursor move, so a frame repaints all 50
        // rows without a single line feed or scroll.
        for (int r = 2; r <= kRows; ++r) {
            out += "\x1b[" + std::to_string(r) + ";1H";
            // A colour of 30..37 and a four-digit number from 1000 to 9999, like a process id
            // column.
            out += "\x1b[3" + std::to_string(rng() % 8) + "m" + std::to_string(1000 + rng() % 9000);
            out += "\x1b[0m  root  20  0  " + std::to_string(rng() % 100000) + "  " + word(rng);
            out += "  " + word(rng) + "  " + word(rng) + "\x1b[K";
        }
    }
    // Leaving the alternate screen means the model ends back on its main screen.
    out += "\x1b[?1049l";
    return out;
}

// ---- references: the pty and a pipe, read in 4 KiB chunks ---------------------------------

// Time for `cat file` through a fresh pty (default settings, or raw) into a 4 KiB reader.
double pty_cat_seconds(const fs::path& file, bool raw) {
    // Both ends are opened before the fork so the window size, and raw mode when asked, are
    // already set on the slave by the time cat writes.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    char name[128];
    ::ptsname_r(master, name, sizeof name);
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    winsize ws{};
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    ::ioctl(master, TIOCSWINSZ, &ws);
    // cfmakeraw turns off output processing, so LF is no longer expanded to CR LF. The
    // default-versus-raw ratio (r_raw) is what that line discipline costs.
    if (raw) {
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    // The clock starts before fork, so process start-up is counted here just as it is in the
    // pipeline and tmux timings.
    auto t0 = Clock::now();
    pid_t pid = ::fork();
    // The child makes a new session and takes the slave as its controlling terminal, then puts it
    // on stdin, stdout and stderr. If exec fails it leaves with 127.
    if (pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::execl("/bin/cat", "cat", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    char buf[4096];
    // The parent closes its own slave descriptor first. That way, once cat exits, no slave
    // descriptor is left open and read on the master stops returning data (on Linux it fails with
    // EIO), which ends the loop. With the parent's copy still open, the read would block.
    for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) continue;
        // EINTR is retried; any other error, or a 0 return, means the output is over.
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // Timing stops when the output runs out, before waitpid, so reaping the child is not counted.
    double s = seconds_since(t0);
    ::close(master);
    ::waitpid(pid, nullptr, 0);
    return s;
}

// The same measurement over a pipe, with no line discipline. Both ends are close-on-exec, and dup2
// clears that flag only on the new fd 1, so after exec cat holds just the write end. Once the
// parent closes its own write end, read returns 0 when cat exits.
double pipe_cat_seconds(const fs::path& file) {
    int p[2];
    ::pipe2(p, O_CLOEXEC);
    auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(p[1], 1);
        ::execl("/bin/cat", "cat", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(p[1]);
    char buf[4096];
    // This loop ends on 0 or on any error, EINTR included, unlike the pty loop.
    while (::read(p[0], buf, sizeof buf) > 0) {
    }
    double s = seconds_since(t0);
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    return s;
}

// Time for `cat file` inside a detached tmux session of the same size, until the command has
// ended and tmux has taken in all of its output (tmux's own server startup included). A
// negative value when tmux cannot be run.
double tmux_seconds(const fs::path& file, const fs::path& tmp) {
    // The socket name carries the pid, so two benches never share a tmux server. TMUX_TMPDIR puts
    // the socket under tmp, and -f /dev/null keeps any user configuration out.
    const std::string sock = "qv-bench-" + std::to_string(::getpid());
    const std::string tmux = "TMUX_TMPDIR='" + tmp.string() + "' tmux -L " + sock + " -f /dev/null";
    // A detached 200x50 session runs cat and then signals the wait-for channel qv-done, while the
    // outer shell blocks on that channel. Because of the &&, the wait only starts once the session
    // was created.
    const std::string cmd = tmux + " new-session -d -x " + std::to_string(kCols) + " -y " +
                            std::to_string(kRows) + " \"cat '" + file.string() + "'; " + tmux +
                            " wait-for -S qv-done\" && " + tmux + " wait-for qv-done";
    auto t0 = Clock::now();
    // A non-zero status (tmux missing, or the session failing) turns into -1. The caller only
    // keeps positive times.
    const int rc = std::system(cmd.c_str());
    const double s = seconds_since(t0);
    (void)std::system((tmux + " kill-server 2>/dev/null").c_str());
    return rc == 0 ? s : -1.0;
}

// What the pty hands the reader: the corpus after the line discipline (LF becomes CR LF).
std::string as_read_from_pty(const std::string& corpus) {
    std::string out;
    // The reserve allows one CR per 20 bytes; a corpus with more line feeds than that only costs a
    // reallocation.
    out.reserve(corpus.size() + corpus.size() / 20);
    for (char c : corpus) {
        // A CR goes before every LF, as the default ONLCR output processing does, so the
        // in-process models get the same bytes the pty reader would.
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// Slices data into qv::kReadChunk-sized views, with a shorter last one, without copying. Every
// in-process model is fed at the same boundaries, so escape sequences and UTF-8 characters are
// split across chunks in the same places for all of them.
template <class F> void in_chunks(const std::string& data, F&& f) {
    for (std::size_t at = 0; at < data.size(); at += qv::kReadChunk)
        f(std::string_view(data).substr(at, qv::kReadChunk));
}

// ---- screen models fed in process ----------------------------------------------------------

void discard(const char*, size_t, void*) {}

// UTF-8 mode and the alternate screen are enabled so the redraw corpus's 1049 switches take
// effect. The output callback swallows any replies libvterm writes back. Only the input writes are
// timed, not creation or vterm_free.
double libvterm_seconds(const std::string& data) {
    VTerm* vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, discard, nullptr);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    auto t0 = Clock::now();
    in_chunks(data, [&](std::string_view c) { vterm_input_write(vt, c.data(), c.size()); });
    double s = seconds_since(t0);
    vterm_free(vt);
    return s;
}

// The screen is built before the clock starts, and its destruction after the return is not timed.
double screen_seconds(const std::string& data) {
    qv::Screen screen(kRows, kCols);
    auto t0 = Clock::now();
    in_chunks(data, [&](std::string_view c) { screen.feed(c); });
    return seconds_since(t0);
}

struct StageTimes {
    // others() is every stage except the screen; main prints its share of total() against a goal
    // under 25 %.
    double decode = 0, strip = 0, markers = 0, scrollback = 0, screen = 0;
    double others() const { return decode + strip + markers + scrollback; }
    double total() const { return others() + screen; }
};

// Each chunk goes through the stages in turn and every stage is timed separately. scan_markers
// gets the raw chunk, strip_ansi gets the decoded text, and append_scrollback gets the stripped
// text. carry and tail outlive each chunk and are handed to the same calls every time, so whatever
// those calls keep between chunks carries over here too.
StageTimes stage_times(const std::string& data) {
    StageTimes t;
    std::string carry, tail, scrollback;
    std::uint64_t bells = 0;
    qv::Screen screen(kRows, kCols);
    in_chunks(data, [&](std::string_view c) {
        auto t0 = Clock::now();
        std::string text = qv::utf8_stream_decode(carry, c);
        auto t1 = Clock::now();
        std::string plain = qv::strip_ansi(text);
        auto t2 = Clock::now();
        qv::OscMarker m = qv::scan_markers(tail, c);
        (void)m;
        auto t3 = Clock::now();
        qv::append_scrollback(scrollback, plain);
        auto t4 = Clock::now();
        screen.feed(c);
        bells += screen.take_bells();
        auto t5 = Clock::now();
        using D = std::chrono::duration<double>;
        t.decode += D(t1 - t0).count();
        t.strip += D(t2 - t1).count();
        t.markers += D(t3 - t2).count();
        t.scrollback += D(t4 - t3).count();
        t.screen += D(t5 - t4).count();
    });
    // Comparing the bell count with an arbitrary number uses the result, so the compiler cannot
    // drop take_bells.
    if (bells == 12345678) std::puts("");
    return t;
}

// ---- the real pipeline: spawn_terminal, reader thread, sink --------------------------------

struct EndWait {
    std::mutex m;
    std::condition_variable cv;
    // ended is read and written only under m, and the waiting thread checks it as the predicate of
    // cv.
    bool ended = false;
    // The sink may run on another thread, so the byte and chunk counters are atomics.
    std::atomic<std::size_t> bytes{0};
    std::atomic<std::size_t> chunks{0};
};
// These hold the counts from the most recent pipeline_seconds call; main prints them under each
// corpus header, which makes them the last run of that corpus.
std::size_t g_last_chunks = 0, g_last_bytes = 0;

double pipeline_seconds(const std::shared_ptr<qv::PtyState>& state, const fs::path& script,
                        const fs::path& file, int serial) {
    ::setenv("COMSPEC", script.c_str(), 1);
    ::setenv("QV_BENCH_FILE", file.c_str(), 1);
    auto wait = std::make_shared<EndWait>();
    // A call with a chunk only adds to the counters. A call without one marks the end and wakes
    // the waiter. The sink captures the shared_ptr, so EndWait stays alive even if the sink
    // outlives this function.
    qv::OutputSink sink = [wait](const std::string&, const std::optional<std::string>& chunk,
                                 const qv::OutputFacts&) {
        if (chunk) {
            wait->bytes += chunk->size();
            ++wait->chunks;
            return;
        }
        std::lock_guard lock(wait->m);
        wait->ended = true;
        wait->cv.notify_all();
    };
    // Timing includes spawning the terminal, so this compares with the pty figure, whose clock
    // also starts before fork.
    auto t0 = Clock::now();
    qv::Status st =
        qv::spawn_terminal(state, std::string("bench-").append(std::to_string(serial)), "bench",
                           std::nullopt, std::nullopt, kRows, kCols, sink, nullptr);
    if (!st.ok()) {
        std::fprintf(stderr, "spawn failed: %s\n", st.error().c_str());
        std::exit(1);
    }
    std::unique_lock lock(wait->m);
    // Waiting with a predicate still returns when the end arrived before the wait began, and it
    // ignores spurious wakeups.
    wait->cv.wait(lock, [&] { return wait->ended; });
    g_last_chunks = wait->chunks;
    g_last_bytes = wait->bytes;
    return seconds_since(t0);
}

// ---- screen texts and the poller -----------------------------------------------------------

std::unique_ptr<qv::Screen> full_screen() {
    // Seed 5 gives the same screen every call. About a third of the words are dim grey (90) and
    // the rest use the default colour. The width test counts the escape bytes too, so each row's
    // visible text is well under 190 columns. Rows are joined by CR LF with none after the last,
    // so 50 lines exactly fill the 50-row screen without scrolling.
    auto s = std::make_unique<qv::Screen>(kRows, kCols);
    std::mt19937 rng(5);
    std::string bytes;
    for (int r = 0; r < kRows; ++r) {
        std::string line;
        while (line.size() < kCols - 10) {
            line += (rng() % 3 == 0 ? "\x1b[90m" : "\x1b[39m") + word(rng) + " ";
        }
        bytes += line + (r + 1 < kRows ? "\r\n" : "");
    }
    s->feed(bytes);
    return s;
}

// The least any reading of the screen costs: visit every cell and copy its characters out as
// UTF-8, one line feed per row.
std::size_t bare_cell_loop(const qv::Screen& s, std::string& out) {
    out.clear();
    for (int r = 0; r < s.rows(); ++r) {
        // Wide continuation cells are skipped, since the character lives in the lead cell.
        for (const auto& cell : s.row(r).cells) {
            if (cell.wide_continuation) continue;
            // i == 0 always runs once, so an empty cell still yields a space. After that, further
            // characters of the cell are added while they are non-zero, up to kMaxCellChars.
            for (int i = 0; i < qv::kMaxCellChars && (i == 0 || cell.chars[i]); ++i) {
                char32_t c = cell.chars[i] ? cell.chars[i] : U' ';
                if (c < 0x80) {
                    out.push_back(static_cast<char>(c));
                } else if (c < 0x800) {
                    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
                } else {
                    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
                    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
                }
            }
        }
        out.push_back('\n');
    }
    return out.size();
}

// Only counts events, so the interference figure does not include payload serialization. count is
// atomic because emit runs on the poller thread.
class CountingEmitter : public qv::EventEmitter {
public:
    void emit(const std::string&, const nlohmann::json&) override { ++count; }
    std::atomic<int> count{0};
};

// What the program does with an event before the webview layer takes it: the payload in its
// wire form.
class WireEmitter : public qv::EventEmitter {
public:
    // Converts each payload to its wire form and adds the size, so that conversion's CPU time is
    // part of the working-terminal figures.
    void emit(const std::string&, const nlohmann::json& payload) override {
        bytes += qv::to_wire(payload).size();
        ++count;
    }
    std::atomic<std::size_t> bytes{0};
    std::atomic<std::size_t> count{0};
};

// The status poller on its own thread, on the steady clock, until `stop`.
std::thread start_poller(qv::EventEmitter& emitter, qv::PtyState& state, std::atomic<bool>& stop) {
    // The thread captures emitter, state and stop by reference, so all three must outlive the
    // join. The sleep callback reports false once stop is set, and it only checks after sleeping,
    // so a join can wait up to one sleep period. Callers set stop and then join, which depends on
    // run_status_poller returning once it sees false.
    return std::thread([&emitter, &state, &stop] {
        qv::PollerClock clock{[] { return Clock::now(); },
                              [&stop](std::chrono::milliseconds d) {
                                  std::this_thread::sleep_for(d);
                                  return !stop.load();
                              }};
        qv::run_status_poller(emitter, state, clock);
    });
}

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u); // our threads only: the terminals' programs are children
    // User plus system time of every thread in this process. The two microsecond fields can sum
    // past 1e6, which the division still handles.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct WorkingFigures {
    double core_share = 0; // of one core
    double updates = 0;    // updates the terminals' programs made
    double events = 0;     // output events sent
};

// `n` terminals running `body` (a shell loop that counts its updates in a file per terminal)
// for `seconds`, with the status poller beside them, as in the app without its window.
WorkingFigures working_terminals(const std::shared_ptr<qv::PtyState>& state, const fs::path& tmp,
                                 const char* name, const std::string& body, int n, double seconds,
                                 int& serial) {
    // Writes a bash script holding body, made rwx for the owner only, and points COMSPEC at it for
    // every spawn that follows.
    fs::path script = tmp / (std::string(name) + ".sh");
    std::ofstream(script) << "#!/bin/bash\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("COMSPEC", script.c_str(), 1);
    auto emitter = std::make_shared<WireEmitter>();
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
        // The shared serial makes the ids unique across all loads and both terminal counts.
        ids.push_back(std::string("work-").append(std::to_string(serial++)));
        ::setenv("QV_BENCH_COUNT", (tmp / (ids.back() + ".count")).c_str(), 1);
        // QV_BENCH_COUNT is set just before each spawn, so each terminal's script writes its own
        // count file. These terminals are 24x80, and their output goes through make_pty_event_sink
        // into the WireEmitter.
        qv::Status st =
            qv::spawn_terminal(state, ids.back(), ids.back(), std::nullopt, std::nullopt, 24, 80,
                               qv::make_pty_event_sink(emitter), nullptr);
        if (!st.ok()) {
            std::fprintf(stderr, "spawn failed: %s\n", st.error().c_str());
            std::exit(1);
        }
    }
    std::atomic<bool> stop{false};
    std::thread poller = start_poller(*emitter, *state, stop);
    // Past the shells' start-up, then measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Each file holds its script's running total, so the difference between two readings is the
    // updates made in between. A file that is missing or does not parse adds nothing.
    const auto count_updates = [&] {
        double total = 0;
        for (const auto& id : ids) {
            std::ifstream in(tmp / (id + ".count"));
            double c = 0;
            if (in >> c) total += c;
        }
        return total;
    };
    const double u0 = count_updates();
    const std::size_t e0 = emitter->count;
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    WorkingFigures f;
    // CPU seconds over wall seconds: for example, 0.08 s of CPU in 4 s is 0.02, or 2 % of one
    // core.
    f.core_share = (cpu_seconds() - c0) / seconds_since(t0);
    f.updates = count_updates() - u0;
    f.events = static_cast<double>(emitter->count - e0);
    // The poller is stopped and joined before the terminals are dismissed and before emitter can
    // go away, because the thread holds references to it and to state.
    stop = true;
    poller.join();
    for (const auto& id : ids)
        qv::dismiss_terminal(*state, id);
    return f;
}

// One figure beside its reference. `ratio` is the median of per-run ratios where the runs
// were paired, else value / reference.
void line(const char* what, double value, const char* unit, const char* ref_name, double ref,
          double ratio, const char* note = "") {
    // Fixed widths keep the figure, unit, reference and ratio in aligned columns across every
    // section.
    std::printf("  %-40s %9.2f %-5s %-20s %9.2f   ratio %5.2f %s\n", what, value, unit, ref_name,
                ref, ratio, note);
}

} // namespace

// The screen model alone: each corpus as the pty hands it over (every line feed at the bottom
// keeps a row above), and a resize of a full screen with a full store above, as one step of
// dragging a node's edge. Times are the thread's CPU time, so a loaded machine's waits count
// less; compare builds only within one run, alternated.
double thread_seconds() {
    // CPU time of the calling thread only, so other threads' work and time spent waiting are left
    // out.
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The redraw corpus has no line feeds, only escapes and text, so as_read_from_pty would leave it
// unchanged; it is used as is.
void screen_model_figures(std::size_t size, int runs) {
    const std::pair<const char*, std::string> corpora[] = {
        {"plain", as_read_from_pty(plain_corpus(size))},
        {"coloured", as_read_from_pty(coloured_corpus(size))},
        {"utf8", as_read_from_pty(utf8_corpus(size))},
        {"redraw", redraw_corpus(size)}};
    std::printf("[screen model, %dx%d screen, thread CPU time, median of %d]\n", kRows, kCols,
                runs);
    for (const auto& [name, data] : corpora) {
        const double mbytes = static_cast<double>(data.size()) / 1e6;
        // The Screen is built inside the sample but before t0, so only feeding is timed.
        const double feed = median_of(runs, [&] {
            qv::Screen screen(kRows, kCols);
            const double t0 = thread_seconds();
            in_chunks(data, [&](std::string_view c) { screen.feed(c); });
            return thread_seconds() - t0;
        });
        // The whole libvterm_seconds call runs inside the thread clock, so its vterm_new and
        // vterm_free count here, unlike in the wall-clock figures.
        const double bare = median_of(runs, [&] {
            const double t0 = thread_seconds();
            libvterm_seconds(data);
            return thread_seconds() - t0;
        });
        std::printf("  %-10s", name);
        // bare / feed equals our MB/s over libvterm's MB/s, because mbytes cancels out; a ratio
        // above 1 means the screen model is faster.
        line("fed to the screen", mbytes / feed, "MB/s", "bare libvterm", mbytes / bare,
             bare / feed);
    }
    const std::string plain = as_read_from_pty(plain_corpus(size));
    qv::Screen screen(kRows, kCols);
    // Feeds the first 1 MiB (1,048,576 bytes) of the plain corpus, or all of it if shorter, so
    // rows have scrolled into the store above before any resize.
    screen.feed(plain.substr(0, std::min<std::size_t>(plain.size(), 1 << 20)));
    // i even gives width 120 (kCols * 3 / 5) and i odd gives 200, so every call changes the width.
    // With 20 reps each sample ends back at 200, so every run starts from the same width. Dividing
    // by reps and multiplying by 1e3 gives ms per resize, compared against a 16.67 ms frame.
    const int reps = 20;
    const double resize = median_of(runs,
                                    [&] {
                                        const double t0 = thread_seconds();
                                        for (int i = 0; i < reps; ++i)
                                            screen.resize(kRows, i % 2 ? kCols : kCols * 3 / 5);
                                        return thread_seconds() - t0;
                                    }) /
                          reps * 1e3;
    line("resize, a full store of rows above", resize, "ms", "one frame", 1000.0 / 60,
         resize / (1000.0 / 60), "(goal < 0.25)");
    std::printf("\n");
}

int main(int argc, char** argv) {
    // "working" first: only the working terminals' figures; "screen": only the screen model's.
    const bool only_working = argc > 1 && std::string(argv[1]) == "working";
    const bool only_screen = argc > 1 && std::string(argv[1]) == "screen";
    if (only_working || only_screen) {
        --argc;
        ++argv;
    }
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    // Megabytes means MiB here: 8 << 20 is 8,388,608 bytes per corpus.
    const std::size_t size = mb << 20;
    if (only_screen) {
        screen_model_figures(size, runs);
        return 0;
    }

    // Never touch the real home folder.
    fs::path tmp = fs::temp_directory_path() / ("qv-term-bench-" + std::to_string(::getpid()));
    // The scratch folder is named by pid. HOME points inside it and USERPROFILE is unset, so every
    // spawned terminal sees the scratch home.
    fs::create_directories(tmp / "home");
    ::setenv("HOME", (tmp / "home").c_str(), 1);
    ::unsetenv("USERPROFILE");
    fs::path script = tmp / "cat.sh";
    // The exec makes cat itself the terminal's process, so the terminal ends when cat has written
    // the whole file.
    std::ofstream(script) << "#!/bin/sh\nexec cat \"$QV_BENCH_FILE\"\n";
    fs::permissions(script, fs::perms::owner_all);

    struct Corpus {
        const char* name;
        std::string data;
    };
    std::vector<Corpus> corpora = {{"plain", plain_corpus(size)},
                                   {"coloured", coloured_corpus(size)},
                                   {"utf8", utf8_corpus(size)},
                                   {"redraw", redraw_corpus(size)}};

    std::printf("Terminal pipeline, %dx%d screen, %zu MB per corpus, median of %d runs\n", kRows,
                kCols, mb, runs);
    std::printf("Peers measured in the same run: the pty itself, a pipe, bare libvterm, tmux\n\n");

    // One PtyState holds every spawned terminal across all sections, which is why serial keeps
    // growing to keep the ids unique.
    auto state = std::make_shared<qv::PtyState>();
    int serial = 0;
    // Agents at work: a status line redrawn ten times a second, ten rows redrawn one write each
    // ten times a second, or 300 short lines every 2 s.
    // The program's own CPU (reader threads, screen models, events in their wire form, the
    // poller), without the window's; the update counts come from the programs themselves.
    {
        // spinner rewrites one line with a braille glyph from bash's printf, frame moves the
        // cursor to ten rows, and burst prints 300 lines and adds 300 to its count. The update
        // word names the unit each per-update figure refers to.
        const struct {
            const char* name;
            const char* body;
            const char* update;
        } loads[] = {
            {"spinner",
             "i=0; while :; do printf '\\r\\033[2K\\u280b working %d' $i; i=$((i+1)); "
             "echo $i > \"$QV_BENCH_COUNT\"; sleep 0.1; done",
             "redraw"},
            {"frame",
             "i=0; while :; do for r in 1 2 3 4 5 6 7 8 9 10; do printf '\\033[%d;1Hrow %d of "
             "frame %d\\033[K' $r $r $i; done; i=$((i+1)); echo $i > \"$QV_BENCH_COUNT\"; "
             "sleep 0.1; done",
             "redraw"},
            {"burst",
             "i=0; while :; do seq -f 'log %g ok' 300; i=$((i+300)); echo $i > "
             "\"$QV_BENCH_COUNT\"; sleep 2; done",
             "line"},
        };
        // 4 * runs / 5 seconds, at least 2: runs 5 gives 4 s and runs 1 gives 2 s.
        const double seconds = std::max(2.0, 4.0 * runs / 5);
        std::printf("[working terminals, %.0f s each: the program's CPU, poller included]\n",
                    seconds);
        for (const auto& load : loads) {
            // One terminal and twelve, with a per-terminal share printed, show how the cost grows
            // with the number of terminals.
            for (int n : {1, 12}) {
                WorkingFigures f =
                    working_terminals(state, tmp, load.name, load.body, n, seconds, serial);
                // CPU seconds per update: 2 % of a core for 4 s is 0.08 s, and over 40 updates
                // that is 2000 us each. With no updates it prints 0 instead of dividing.
                const double per_update = f.updates > 0 ? f.core_share * seconds / f.updates : 0;
                std::printf("  %-8s x%-3d %6.2f %% of a core (%.2f %% each)  %7.1f us per %s  "
                            "%5.2f events per %s\n",
                            load.name, n, 100 * f.core_share, 100 * f.core_share / n,
                            per_update * 1e6, load.update,
                            f.updates > 0 ? f.events / f.updates : 0.0, load.update);
            }
        }
    }

    if (only_working) {
        std::error_code ec;
        fs::remove_all(tmp, ec);
        return 0;
    }

    for (const Corpus& c : corpora) {
        fs::path file = tmp / (std::string(c.name) + ".txt");
        // The file is written in binary, so cat and the pty get exactly the corpus bytes.
        std::ofstream(file, std::ios::binary) << c.data;
        const std::string from_pty = as_read_from_pty(c.data);
        const double mbytes = static_cast<double>(c.data.size()) / 1e6;

        // Each run measures every path back to back and the ratios are taken per run, so a
        // burst of load on the machine moves both sides of a ratio alike.
        std::vector<double> v_pty, v_raw, v_pipe, v_vterm, v_ours, v_pipeline, v_tmux;
        std::vector<double> r_raw, r_pipe, r_vterm, r_ours, r_pipeline, r_tmux;
        for (int i = 0; i < runs; ++i) {
            double pty_i = mbytes / pty_cat_seconds(file, false);
            double raw_i = mbytes / pty_cat_seconds(file, true);
            double pipe_i = mbytes / pipe_cat_seconds(file);
            double vterm_i = mbytes / libvterm_seconds(from_pty);
            double ours_i = mbytes / screen_seconds(from_pty);
            double pipeline_i = mbytes / pipeline_seconds(state, script, file, serial++);
            // tmux is kept only when it ran; its ratio is pipeline throughput over tmux
            // throughput.
            if (const double t = tmux_seconds(file, tmp); t > 0) {
                v_tmux.push_back(mbytes / t);
                r_tmux.push_back(pipeline_i / (mbytes / t));
            }
            v_pty.push_back(pty_i);
            v_raw.push_back(raw_i);
            v_pipe.push_back(pipe_i);
            v_vterm.push_back(vterm_i);
            v_ours.push_back(ours_i);
            v_pipeline.push_back(pipeline_i);
            // r_raw is default over raw pty, r_pipe is pipe over pty, r_vterm is libvterm over
            // pty, r_ours is our model over libvterm, and r_pipeline is pipeline over pty. Each
            // ratio's median is printed next to its line.
            r_raw.push_back(pty_i / raw_i);
            r_pipe.push_back(pipe_i / pty_i);
            r_vterm.push_back(vterm_i / pty_i);
            r_ours.push_back(ours_i / vterm_i);
            r_pipeline.push_back(pipeline_i / pty_i);
        }
        const double pty = median(v_pty), pty_raw = median(v_raw), pipe = median(v_pipe);
        const double vterm = median(v_vterm), ours = median(v_ours);
        const double pipeline = median(v_pipeline);
        const double pipeline_ratio = median(r_pipeline);

        std::vector<StageTimes> st;
        for (int i = 0; i < runs; ++i)
            st.push_back(stage_times(from_pty));
        // Runs are ordered by total time and the middle one is taken, so the printed stages all
        // come from one run rather than from separate medians per stage; with 5 runs that is index
        // 2.
        std::sort(st.begin(), st.end(),
                  [](const StageTimes& a, const StageTimes& b) { return a.total() < b.total(); });
        const StageTimes& mid = st[st.size() / 2];

        // Average bytes per sink chunk for the last pipeline run of this corpus, guarded against
        // zero chunks.
        std::printf("[%s] (pipeline read %zu chunks, %.0f bytes each)\n", c.name, g_last_chunks,
                    g_last_chunks ? double(g_last_bytes) / double(g_last_chunks) : 0.0);
        line("pty, default settings (reference)", pty, "MB/s", "raw pty", pty_raw, median(r_raw));
        line("pipe (reference)", pipe, "MB/s", "pty", pty, median(r_pipe));
        line("bare libvterm screen", vterm, "MB/s", "pty", pty, median(r_vterm));
        line("our screen model", ours, "MB/s", "bare libvterm", vterm, median(r_ours));
        line("whole pipeline (read..sink)", pipeline, "MB/s", "pty", pty, pipeline_ratio,
             pipeline_ratio >= 0.5 ? "(goal >= 0.50: met)" : "(goal >= 0.50: NOT met)");
        if (v_tmux.empty())
            std::printf("  whole pipeline vs tmux: tmux could not be run\n");
        else
            line("whole pipeline vs tmux", pipeline, "MB/s", "tmux (same run)", median(v_tmux),
                 median(r_tmux));
        // Non-screen share is others() over total() from that middle run.
        std::printf("  stages: decode %.0f ms, strip %.0f ms, markers %.0f ms, scrollback "
                    "%.0f ms, screen %.0f ms; non-screen share %.1f %% (goal < 25 %%)\n\n",
                    mid.decode * 1e3, mid.strip * 1e3, mid.markers * 1e3, mid.scrollback * 1e3,
                    mid.screen * 1e3, 100.0 * mid.others() / mid.total());
    }

    // Marked screen text of one full 50x200 screen against a bare cell loop.
    {
        auto screen = full_screen();
        std::string out;
        const int reps = 2000;
        // Each sample times 2000 calls, and dividing the median by reps and multiplying by 1e6
        // gives microseconds per call. The n == 1 test uses the results, so the loop is not
        // removed. out is reused across calls.
        double bare = median_of(runs,
                                [&] {
                                    auto t0 = Clock::now();
                                    std::size_t n = 0;
                                    for (int i = 0; i < reps; ++i)
                                        n += bare_cell_loop(*screen, out);
                                    if (n == 1) std::puts("");
                                    return seconds_since(t0);
                                }) /
                      reps * 1e6;
        double marked = median_of(runs,
                                  [&] {
                                      auto t0 = Clock::now();
                                      std::size_t n = 0;
                                      for (int i = 0; i < reps; ++i)
                                          n += qv::marked_screen_text(*screen).size();
                                      if (n == 1) std::puts("");
                                      return seconds_since(t0);
                                  }) /
                        reps * 1e6;
        double plain = median_of(runs,
                                 [&] {
                                     auto t0 = Clock::now();
                                     std::size_t n = 0;
                                     for (int i = 0; i < reps; ++i)
                                         n += qv::screen_text(*screen).size();
                                     if (n == 1) std::puts("");
                                     return seconds_since(t0);
                                 }) /
                       reps * 1e6;
        std::printf("[screen texts, one %dx%d screen]\n", kRows, kCols);
        // A ratio of at most 1.30 means marked text costs no more than 30 % over merely visiting
        // the cells.
        line("marked_screen_text", marked, "us", "bare cell loop", bare, marked / bare,
             "(goal <= 1.30)");
        line("screen_text", plain, "us", "bare cell loop", bare, plain / bare);
        std::printf("\n");
    }

    // One poller cycle over 50 terminals: the part under the table's lock.
    {
        // A separate table with 50 sessions that have full screens but no processes, so only the
        // poller's own work is measured.
        qv::PtyState table;
        for (int i = 0; i < 50; ++i) {
            auto s = std::make_unique<qv::TerminalSession>();
            s->name = std::string("t").append(std::to_string(i));
            s->screen = full_screen();
            table.lock()->emplace(s->name, std::move(s));
        }
        const int reps = 50;
        double locked = median_of(runs,
                                  [&] {
                                      auto t0 = Clock::now();
                                      for (int i = 0; i < reps; ++i) {
                                          // The guard lives for one loop pass, so the lock is
                                          // taken and released once per cycle, as a poller cycle
                                          // would do.
                                          auto guard = table.lock();
                                          auto snap = qv::snapshot_sessions(guard);
                                          if (snap.size() == 1) std::puts("");
                                      }
                                      return seconds_since(t0);
                                  }) /
                        reps * 1e3;
        // trackers persist across every call and every run, as they would across a real poller's
        // cycles.
        qv::StatusTrackers trackers;
        double cycle = median_of(runs,
                                 [&] {
                                     auto t0 = Clock::now();
                                     for (int i = 0; i < reps; ++i)
                                         (void)qv::status_changes(table, trackers, Clock::now());
                                     return seconds_since(t0);
                                 }) /
                       reps * 1e3;
        std::printf("[status poller, 50 terminals of %dx%d]\n", kRows, kCols);
        // Against the 300 ms period, a ratio of 0.03 means 9 ms under the lock.
        line("cycle time holding the table lock", locked, "ms", "period", 300.0, locked / 300.0,
             "(goal < 0.03)");
        line("whole cycle", cycle, "ms", "period", 300.0, cycle / 300.0);
        std::printf("\n");
    }

    // A streaming terminal with the poller running beside it; runs alternate without and with
    // a poller thread over the same table.
    {
        // Reuses plain.txt written by the corpus loop, which always ran by this point since
        // only_working returned earlier; corpora[0] is the plain corpus, so mbytes matches the
        // file.
        fs::path file = tmp / "plain.txt";
        const double mbytes = static_cast<double>(corpora[0].data.size()) / 1e6;
        std::vector<double> v_alone, v_with, ratios;
        for (int i = 0; i < runs; ++i) {
            double alone = mbytes / pipeline_seconds(state, script, file, serial++);
            // The emitter and stop are locals of this iteration, and the poller is joined before
            // they go out of scope, since the thread holds references to them.
            CountingEmitter emitter;
            std::atomic<bool> stop{false};
            std::thread poller = start_poller(emitter, *state, stop);
            double with = mbytes / pipeline_seconds(state, script, file, serial++);
            stop = true;
            poller.join();
            v_alone.push_back(alone);
            v_with.push_back(with);
            // A per-run ratio of with over without, so the load on the machine during each pair
            // affects both sides alike; the goal is at least 0.90.
            ratios.push_back(with / alone);
        }
        std::printf("[poller interference, plain corpus]\n");
        line("pipeline with the poller running", median(v_with), "MB/s", "without poller",
             median(v_alone), median(ratios), "(goal >= 0.90)");
    }

    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing.
    fs::remove_all(tmp, ec);
    return 0;
}
