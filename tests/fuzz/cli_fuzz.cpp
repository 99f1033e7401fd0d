// The whole tool in one call: its words, its standard input and the bridge's reply come from
// the input, the reply from a stand-in bridge on a real socket. Covers the request building,
// the note content read from standard input, the reply parse and every printer; the whole input
// also goes through the escaping of other parties' texts.
//
// Input: the words, each ended by a NUL byte, up to a 0x01 byte; then standard input up to the
// next 0x01 byte; the rest is the reply line. Run with -close_fd_mask=3: the tool prints.

#include "fuzz_home.hpp"

#include <core/utf8.hpp>
#include <ipc/wire.hpp>
#include <printers.hpp>
#include <run_cli.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qv;

class StandInBridge {
public:
    StandInBridge() {
        const std::string name = "qv-fuzz-" + std::to_string(::getpid()) + ".sock";
        auto addr = wire::abstract_address(name);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr->addr), addr->len) != 0 ||
            ::listen(m_fd, 16) != 0)
            std::abort();
        ::setenv("QUORVANE_SOCKET", name.c_str(), 1);
        ::setenv("QUORVANE_TERMINAL_ID", "t1", 1);
        ::setenv("QUORVANE_TOKEN", "tok", 1);
        std::thread([this] { serve(); }).detach();
    }
    void set_reply(std::string reply) {
        std::lock_guard lock(m_mutex);
        m_reply = std::move(reply);
    }

private:
    void serve() {
        for (;;) {
            int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            (void)wire::read_line(c, wire::kMaxRequestBytes);
            std::string reply;
            {
                std::lock_guard lock(m_mutex);
                reply = m_reply;
            }
            (void)wire::send_all(c, reply);
            ::close(c);
        }
    }

    int m_fd = -1;
    std::mutex m_mutex;
    std::string m_reply;
};

// Standard input holds exactly `text`, then its end.
void set_stdin(const std::string& text) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) std::abort();
    // Within one pipe buffer, so the write never waits for a reader.
    const std::size_t n = std::min<std::size_t>(text.size(), 60000);
    if (n && ::write(p[1], text.data(), n) != static_cast<ssize_t>(n)) std::abort();
    ::close(p[1]);
    ::dup2(p[0], STDIN_FILENO);
    ::close(p[0]);
}

// What the printers make of another party's text reaches a terminal as plain UTF-8 text: no
// control character but the line feeds, tabs and CR LF pairs of a text of several lines.
void check_visible(std::string_view raw) {
    const std::string line = cli::visible_line(raw);
    const std::string text = cli::visible_text(raw);
    for (const std::string* s : {&line, &text}) {
        if (!is_valid_utf8(*s)) __builtin_trap();
        for (std::size_t i = 0; i < s->size(); ++i) {
            const unsigned char c = static_cast<unsigned char>((*s)[i]);
            const bool layout =
                s == &text &&
                (c == '\n' || c == '\t' || (c == '\r' && i + 1 < s->size() && (*s)[i + 1] == '\n'));
            if ((c < 0x20 || c == 0x7F) && !layout) __builtin_trap();
            // C1 characters, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
            if (c == 0xC2 && i + 1 < s->size() && static_cast<unsigned char>((*s)[i + 1]) <= 0x9F)
                __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string home = fuzz::make_scratch_home();
    static StandInBridge bridge;
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::size_t words_end = std::min(in.find('\x01'), in.size());
    const std::size_t stdin_end = std::min(in.find('\x01', words_end + 1), in.size());

    std::vector<std::string> words{"quorvane"};
    for (std::size_t at = 0; at < words_end;) {
        std::size_t nul = std::min(in.find('\0', at), words_end);
        words.push_back(in.substr(at, nul - at));
        at = nul + 1;
    }
    if (words.size() > 64) return -1;
    set_stdin(words_end < in.size() ? in.substr(words_end + 1, stdin_end - words_end - 1) : "");
    const std::string reply = stdin_end < in.size() ? in.substr(stdin_end + 1) : "";
    // The tool sends a request the bridge is too busy for again for seconds: nothing to print.
    if (reply.find(wire::kBridgeBusy) != std::string::npos) return -1;
    bridge.set_reply(reply);

    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int status = cli::run_cli(static_cast<int>(words.size()), argv.data());
    if (status != 0 && status != 1) __builtin_trap();
    check_visible(in);
    return 0;
}
