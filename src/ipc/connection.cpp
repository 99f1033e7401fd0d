#include <ipc/connection.hpp>

#include <core/utf8.hpp>
#include <ipc/ipc_server.hpp>
#include <ipc/reply_send.hpp>
#include <ipc/request_scan.hpp>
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

json refusal(const char* text) {
    return wire::error_reply(text);
}

// The request of a line that passed the UTF-8, syntax, depth and token checks, or the reply
// that refuses it.
struct CheckedLine {
    std::optional<json> refusal;
    json body;
    std::size_t built = 0;
    std::string token;
    std::string terminal_id;
    static CheckedLine refused(json reply) { return {std::move(reply), {}, 0, {}, {}}; }
};

// The parser's two buffers (the raw and the decoded text) each grow to about twice the longest
// text of the line, as measured.
constexpr std::size_t kParsingPerLineByte = 4;
// A line of the longest kind with room for its parsing.
constexpr std::size_t kLongestLineHolds = (1 + kParsingPerLineByte) * wire::kMaxRequestBytes;

// `may_hold(bytes)`, when given, is asked before what parsing holds besides the line grows past
// `bytes`; a no refuses the line "bridge busy".
CheckedLine check_request_line(const std::string& line, ServerContext& context,
                               const std::function<bool(std::size_t)>& may_hold) {
    const json bad_request = wire::error_reply("bad request");
    // Answered, not dropped: a client closed without a word cannot tell why.
    if (!is_valid_utf8(line)) return CheckedLine::refused(bad_request);
    // A byte-order mark is no JSON; the parser would skip it silently.
    if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return CheckedLine::refused(bad_request);
    // Counted before it is spent: the parser's buffers grow inside a text, before the scan
    // sees it. (A line read by the connection holds this room already.)
    const std::size_t parsing = kParsingPerLineByte * line.size();
    if (may_hold && !may_hold(parsing)) return CheckedLine::refused(refusal(wire::kBridgeBusy));
    RequestScan scan([&](std::size_t built) { return !may_hold || may_hold(parsing + built); });
    if (!json::sax_parse(line, &scan)) {
        return CheckedLine::refused(scan.out_of_memory ? refusal(wire::kBridgeBusy) : bad_request);
    }
    CheckedLine checked{std::nullopt, std::move(scan.body), scan.built, {}, {}};
    checked.token = wire::text_field(checked.body, wire::kToken);
    checked.terminal_id = wire::text_field(checked.body, wire::kTerminalId);
    if (!token_of_running_spawn(*context.pty, checked.terminal_id, checked.token)) {
        return CheckedLine::refused(wire::error_reply("unauthorized"));
    }
    return checked;
}

json dispatch_body(json body, ServerContext& context, std::function<bool()> caller_present) {
    IpcRequest request = make_ipc_request(body);
    request.caller_present = std::move(caller_present);
    return dispatch_ipc_request(request, context);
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

// The reply for one connection, or none when nobody should get one. Its bytes are counted in
// `share` all along: the line as it grows, what parsing makes of it, what the request keeps
// while it is served, its reply.
std::optional<json> serve(ConnectionGate::Unidentified& c, ServerContext& context,
                          ConnectionGate& gate, InFlightBytes::Share& share) {
    const int fd = c.fd;
    // While its line is read a request holds its storage and keeps room for parsing it, so a
    // line that has been read always gets parsed. A line of no known terminal past the size of
    // small requests keeps room for the longest line at once: lines that grow side by side in
    // numbers would otherwise each take a part of the pool and none could finish.
    //
    // A line that names its terminal and a valid token first (the tool's) counts against that
    // terminal from then on, at its real size, so that one terminal's large lines never refuse
    // another's; what is larger than a terminal's part is read while nothing else of that
    // terminal is in flight.
    const std::size_t small = gate.in_flight().limits().small;
    auto may_hold = [&](std::size_t bytes) { return share.hold(bytes) || share.hold_alone(bytes); };
    std::optional<LeadingIdentity> identity;
    bool identity_looked_for = false;
    const wire::LineTimes times{gate.limits().line_silence, gate.limits().line_whole};
    wire::LineRead read = wire::read_line(
        fd, wire::kMaxRequestBytes, times, [&](std::size_t storage, std::string_view kept) {
            if (!identity_looked_for && !kept.empty()) {
                identity = leading_identity(kept);
                identity_looked_for = identity || kept.size() >= kIdentityWithin;
                // A token that does not hold is left to the check of the whole line (a later
                // member may replace it); until then the line counts against no terminal. A
                // terminal that holds its part has no room for another line.
                if (identity &&
                    !token_of_running_spawn(*context.pty, identity->terminal_id, identity->token))
                    identity.reset();
                if (identity && !share.belong_to(identity->terminal_id)) return false;
            }
            const std::size_t need = storage + kParsingPerLineByte * storage;
            if (identity || need <= small) return may_hold(need);
            return share.hold(kLongestLineHolds);
        });
    // From here the connection counts against its terminal, not among the unidentified.
    gate.read_done(c);
    if (c.pushed_out) return refusal(texts::kTooManyConnections);
    if (read.error == ENOBUFS) return refusal(wire::kBridgeBusy);
    if (read.error) return std::nullopt;

    CheckedLine checked = check_request_line(read.bytes, context, [&](std::size_t bytes) {
        return may_hold(read.bytes.capacity() + bytes);
    });
    if (checked.refusal) return checked.refusal;
    // Counted against one terminal, it cannot speak for another by a later member.
    if (identity && identity->terminal_id != checked.terminal_id) return refusal("bad request");
    TerminalShare counted(gate, checked.terminal_id);
    if (!counted.entered()) return refusal(texts::kTooManyConnections);
    // The line has served its purpose. What stays is what the handlers see and their copies of
    // its texts (the request's target and prompt, a note's content), and it is the terminal's.
    read.bytes = std::string();
    if (!may_hold(2 * checked.built) || !share.belong_to(checked.terminal_id))
        return refusal(wire::kBridgeBusy);

    PtyState& pty = *context.pty;
    auto caller_present = [&pty, &checked, fd] {
        return token_of_running_spawn(pty, checked.terminal_id, checked.token) && !hung_up(fd);
    };
    const bool repeatable = may_send_again(checked.body);
    json reply = dispatch_body(std::move(checked.body), context, caller_present);
    // A caller killed meanwhile hears nothing of what its request found.
    if (!token_of_running_spawn(pty, checked.terminal_id, checked.token)) return std::nullopt;
    // The reply waits in memory until its reader has taken it, so it counts too, in place of
    // the request. One that does not fit is let go at once for a short refusal when the tool
    // may send its request again; the answer to a change is sent whatever it holds. A reply
    // larger than a terminal's part (a large note) is sent while nothing else of its terminal
    // is in flight, and never fits when it is larger than the pool.
    const std::size_t bytes = value_bytes(reply);
    if (!repeatable) {
        share.hold_anyway(bytes);
    } else if (!share.hold(bytes) && !share.hold_alone(bytes)) {
        return refusal(share.never_fits(bytes) ? wire::kReplyTooLarge : wire::kBridgeBusy);
    }
    return reply;
}

} // namespace

std::string reply_for_request_line(const std::string& line, ServerContext& context) {
    CheckedLine checked = check_request_line(line, context, {});
    if (checked.refusal) return wire::encode_line(*checked.refusal);
    return wire::encode_line(dispatch_body(std::move(checked.body), context, {}));
}

void handle_ipc_connection(ConnectionGate::Unidentified& c, ServerContext& context,
                           ConnectionGate& gate) noexcept {
    try {
        InFlightBytes::Share share(gate.in_flight());
        std::optional<json> reply = serve(c, context, gate, share);
        // A client that has gone, or that stops taking its reply, is no error of ours: the
        // outcome is ignored, and closing lets the reply's bytes go.
        if (reply) (void)send_reply(c.fd, *reply, gate.limits().reply_timeout);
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
