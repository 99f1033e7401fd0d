#include <ipc/connection.hpp>

#include <core/utf8.hpp>
#include <ipc/ipc_server.hpp>
#include <ipc/texts.hpp>
#include <terminal/pty_state.hpp>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {
namespace {

// Reads only what the token check needs, the top-level "token" and "terminalId" texts, while
// the parser checks the whole line's syntax. Nothing of the request is built before the caller
// is known, and a line nested deeper than the bound is refused where it crosses it: 8 MiB of
// "[" from anybody would otherwise cost half a gigabyte of values.
class TokenScan final : public nlohmann::json_sax<json> {
public:
    std::string token;
    std::string terminal_id;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& val) override {
        if (m_depth == 1 && m_member) *m_member = std::move(val);
        m_member = nullptr;
        return true;
    }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& val) override {
        if (m_depth != 1) return true;
        m_member = val == wire::kToken ? &token : val == wire::kTerminalId ? &terminal_id : nullptr;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // A later member of the same name replaces an earlier one, as in the parsed object; one of
    // another type counts as the empty text.
    bool scalar() {
        if (m_depth == 1 && m_member) m_member->clear();
        m_member = nullptr;
        return true;
    }
    bool open() {
        scalar();
        return ++m_depth <= kMaxJsonDepth;
    }
    bool close() {
        --m_depth;
        return true;
    }

    std::size_t m_depth = 0;
    std::string* m_member = nullptr;
};

// A token speaks only for the spawn it was handed to, while that spawn runs: once its session
// has gone (killed, dismissed, ended) or another spawn took the id, a process it left behind
// can no longer act in the terminal's name.
bool token_of_running_spawn(PtyState& pty, const std::string& terminal_id,
                            const std::string& token) {
    auto guard = pty.lock();
    const TerminalSession* s = guard.find(terminal_id);
    return s && !s->bridge_token.empty() && s->bridge_token == token;
}

} // namespace

IpcRequest make_ipc_request(const json& body) {
    return IpcRequest{body,
                      wire::text_field(body, wire::kCommand),
                      wire::text_field(body, wire::kToken),
                      wire::text_field(body, wire::kTerminalId),
                      wire::text_field(body, "target"),
                      wire::text_field(body, "prompt"),
                      {}};
}

namespace {

// The caller of a line that passed the UTF-8, syntax, depth and token checks, or the reply that
// refuses it.
struct CheckedLine {
    std::optional<std::string> refusal;
    std::string token;
    std::string terminal_id;
    static CheckedLine refused(std::string reply) { return {std::move(reply), {}, {}}; }
};

CheckedLine check_request_line(const std::string& line, ServerContext& context) {
    const std::string bad_request = wire::encode_line(wire::error_reply("bad request"));
    // Answered, not dropped: a client closed without a word cannot tell why.
    if (!is_valid_utf8(line)) return CheckedLine::refused(bad_request);
    // A byte-order mark is no JSON; the parser would skip it silently.
    if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return CheckedLine::refused(bad_request);
    TokenScan caller;
    if (!json::sax_parse(line, &caller)) return CheckedLine::refused(bad_request);
    if (!token_of_running_spawn(*context.pty, caller.terminal_id, caller.token)) {
        return CheckedLine::refused(wire::encode_line(wire::error_reply("unauthorized")));
    }
    return {std::nullopt, std::move(caller.token), std::move(caller.terminal_id)};
}

std::string dispatch_line(const std::string& line, ServerContext& context,
                          std::function<bool()> caller_present) {
    // The line has passed the syntax and depth checks.
    json body = json::parse(line, nullptr, false);
    if (body.is_discarded()) return wire::encode_line(wire::error_reply("bad request"));
    IpcRequest request = make_ipc_request(body);
    request.caller_present = std::move(caller_present);
    return wire::encode_line(dispatch_ipc_request(request, context));
}

// What requests in flight are counted to hold per byte of their line, as measured: the line
// with the slack of its growth, the token scan's and the parser's copies of its largest text
// with theirs, and the handler's copy.
constexpr std::size_t kHeldPerLineByte = 8;
// The share grows in steps, so the pool's lock is taken about once per 128 KiB read.
constexpr std::size_t kShareStep = std::size_t{1} << 20;

// The request line, with every byte counted in `share` before it is kept: past the pool's
// limit the request is refused (ENOBUFS) before it has been read whole.
wire::LineRead read_request_line(int fd, std::chrono::milliseconds budget,
                                 InFlightBytes::Share& share) {
    return wire::read_line(fd, wire::kMaxRequestBytes, budget, [&share](std::size_t total) {
        const std::size_t need = total * kHeldPerLineByte;
        return need <= share.held() || share.hold(std::max(need, share.held() + kShareStep)) ||
               share.hold(need);
    });
}

// The client has closed its end (or the connection broke): nobody reads a reply any more.
bool hung_up(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Counts the request against its terminal while it is served.
class TerminalShare {
public:
    TerminalShare(ConnectionGate& gate, std::string terminal_id)
        : m_gate(gate), m_id(std::move(terminal_id)), m_entered(gate.enter_terminal(m_id)) {}
    ~TerminalShare() {
        if (m_entered) m_gate.leave_terminal(m_id);
    }
    TerminalShare(const TerminalShare&) = delete;
    TerminalShare& operator=(const TerminalShare&) = delete;
    bool entered() const { return m_entered; }

private:
    ConnectionGate& m_gate;
    std::string m_id;
    bool m_entered;
};

std::string refusal(const char* text) {
    return wire::encode_line(wire::error_reply(text));
}

// The reply for one connection, or none when nobody should get one.
std::optional<std::string> serve(ConnectionGate::Unidentified& c, ServerContext& context,
                                 ConnectionGate& gate, InFlightBytes::Share& share) {
    const int fd = c.fd;
    wire::LineRead read = read_request_line(fd, gate.limits().first_line_timeout, share);
    // From here the connection counts against its terminal, not among the unidentified.
    gate.read_done(c);
    if (c.pushed_out) return refusal(texts::kTooManyConnections);
    if (read.error == ENOBUFS) return refusal(texts::kBridgeBusy);
    if (read.error) return std::nullopt;

    CheckedLine checked = check_request_line(read.bytes, context);
    if (checked.refusal) return checked.refusal;
    TerminalShare counted(gate, checked.terminal_id);
    if (!counted.entered()) return refusal(texts::kTooManyConnections);

    PtyState& pty = *context.pty;
    auto caller_present = [&pty, &checked, fd] {
        return token_of_running_spawn(pty, checked.terminal_id, checked.token) && !hung_up(fd);
    };
    std::string reply = dispatch_line(read.bytes, context, caller_present);
    read.bytes = std::string();
    // A caller killed meanwhile hears nothing of what its request found.
    if (!token_of_running_spawn(pty, checked.terminal_id, checked.token)) return std::nullopt;
    // The reply waits in memory until a slow reader has taken it, so it counts too; the line is
    // let go by now and its share covers a reply of its size. One past the pool is let go at
    // once for a short refusal.
    if (!share.hold(reply.size())) return refusal(texts::kBridgeBusy);
    return reply;
}

} // namespace

std::string reply_for_request_line(const std::string& line, ServerContext& context) {
    CheckedLine checked = check_request_line(line, context);
    if (checked.refusal) return *checked.refusal;
    return dispatch_line(line, context, {});
}

void handle_ipc_connection(ConnectionGate::Unidentified& c, ServerContext& context,
                           ConnectionGate& gate) noexcept {
    try {
        InFlightBytes::Share share(gate.in_flight());
        std::optional<std::string> reply = serve(c, context, gate, share);
        // A client that has gone is no error of ours: the outcome is ignored.
        if (reply) (void)wire::send_all(c.fd, *reply);
    } catch (...) {
        // A failing handler ends this connection without a reply, and nothing else.
    }
    // Uncounted also when reading threw.
    gate.read_done(c);
    // The reply stays readable in the client's queue after close: a Unix socket keeps
    // delivered bytes, so no flush is needed before closing.
    ::close(c.fd);
}

} // namespace qv
