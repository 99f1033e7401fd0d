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

// What handlers see of a request line: the members of kRequestKeys, "batch" with its entries,
// and nothing else. An array or object where a key wants a text or a number is of the wrong
// type, and so is kept as null, without its contents. A line nested deeper than the bound is
// refused where it crosses it: 8 MiB of "[" would otherwise cost half a gigabyte of values.
// `may_hold(bytes)` is asked before what the scan built grows past `bytes`; a no stops it.
class RequestScan final : public nlohmann::json_sax<json> {
public:
    explicit RequestScan(std::function<bool(std::size_t)> may_hold)
        : m_may_hold(std::move(may_hold)) {}

    // The top-level object as kept; null when the line holds another value.
    json body;
    // What `body` holds, as counted.
    std::size_t built = 0;
    bool out_of_memory = false;

    bool null() override { return put(json(nullptr), 0); }
    bool boolean(bool v) override { return put(json(v), 0); }
    bool number_integer(number_integer_t v) override { return put(json(v), 0); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v), 0); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v), 0); }
    bool binary(binary_t&) override { return put(json(nullptr), 0); }
    // A copy of the exact size: the parser's buffer, with its room to grow, stays the parser's.
    bool string(string_t& val) override { return m_slot ? put(json(val), val.size()) : true; }
    bool key(string_t& val) override {
        m_slot = nullptr;
        m_batch_slot = false;
        if (m_depth == 1 && body.is_object() &&
            std::find(std::begin(kRequestKeys), std::end(kRequestKeys), val) !=
                std::end(kRequestKeys)) {
            m_batch_slot = val == "batch";
            m_slot = &body[val];
        } else if (m_depth == 2 && m_batch) {
            m_slot = &(*m_batch)[val];
        } else {
            return true;
        }
        return count(kMemberBytes + val.size());
    }
    bool start_object(std::size_t) override {
        if (m_depth == 0) {
            body = json::object();
        } else if (m_slot && m_batch_slot) {
            *m_slot = json::object();
            m_batch = m_slot;
        } else if (m_slot) {
            *m_slot = nullptr;
        }
        m_slot = nullptr;
        return ++m_depth <= kMaxJsonDepth;
    }
    bool start_array(std::size_t) override {
        if (m_slot) *m_slot = nullptr;
        m_slot = nullptr;
        return ++m_depth <= kMaxJsonDepth;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // A member as the object holds it (tree node, key, value), besides its texts.
    static constexpr std::size_t kMemberBytes = 96;
    // What the scan asks for at a time beyond what it holds, so the pool's lock is taken once
    // per this much built.
    static constexpr std::size_t kStep = std::size_t{64} << 10;

    // A later member of the same name replaces an earlier one, as in a parsed object.
    bool put(json value, std::size_t size) {
        if (!m_slot) return true;
        *m_slot = std::move(value);
        m_slot = nullptr;
        return count(size);
    }
    bool count(std::size_t bytes) {
        built += bytes;
        if (built <= m_granted) return true;
        if (!m_may_hold(built + kStep)) {
            out_of_memory = true;
            return false;
        }
        m_granted = built + kStep;
        return true;
    }
    bool close() {
        if (--m_depth <= 1) m_batch = nullptr;
        m_slot = nullptr;
        return true;
    }

    std::function<bool(std::size_t)> m_may_hold;
    std::size_t m_granted = 0;
    std::size_t m_depth = 0;
    json* m_slot = nullptr;
    bool m_batch_slot = false;
    json* m_batch = nullptr;
};

// "terminalId" and "token" as the first two members of a line's object, in either order.
struct LeadingIdentity {
    std::string terminal_id;
    std::string token;
};

// They are looked for within this many bytes of the line's start.
constexpr std::size_t kIdentityWithin = 4096;

class IdentityScan final : public nlohmann::json_sax<json> {
public:
    LeadingIdentity found;
    bool whole() const { return m_seen == 2; }

    bool start_object(std::size_t) override { return ++m_depth == 1; }
    bool key(string_t& val) override {
        if (m_depth != 1 || m_slot) return false;
        if (val == wire::kTerminalId && !(m_seen_mask & 1)) {
            m_slot = &found.terminal_id;
            m_seen_mask |= 1;
        } else if (val == wire::kToken && !(m_seen_mask & 2)) {
            m_slot = &found.token;
            m_seen_mask |= 2;
        } else {
            return false;
        }
        return true;
    }
    bool string(string_t& val) override {
        if (!m_slot) return false;
        *m_slot = val;
        m_slot = nullptr;
        return ++m_seen < 2;
    }
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_array(std::size_t) override { return false; }
    bool end_object() override { return false; }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    int m_depth = 0;
    int m_seen = 0;
    unsigned m_seen_mask = 0;
    std::string* m_slot = nullptr;
};

// The identity a line's first bytes give, or none: what they hold is no object, or begins with
// another member, or is still too short to tell.
std::optional<LeadingIdentity> leading_identity(std::string_view start) {
    IdentityScan scan;
    (void)json::sax_parse(start.substr(0, kIdentityWithin), &scan);
    if (!scan.whole()) return std::nullopt;
    return std::move(scan.found);
}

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

// What a reply's value holds in memory, roughly: its texts and a node for each value.
std::size_t value_bytes(const json& v) {
    constexpr std::size_t kNode = 32;
    std::size_t n = kNode;
    if (v.is_string()) {
        n += v.get_ref<const std::string&>().size();
    } else if (v.is_object()) {
        for (const auto& [key, member] : v.items())
            n += key.size() + value_bytes(member);
    } else if (v.is_array()) {
        for (const auto& e : v)
            n += value_bytes(e);
    }
    return n;
}

// The compact form of a reply, written to the socket piece by piece as it is made: a reply is
// never held whole beside its value, which matters for a note of control characters (six
// bytes each in JSON). Once a piece cannot be written the rest is dropped.
class SocketOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    SocketOutput(int fd, std::chrono::milliseconds silence) : m_fd(fd), m_silence(silence) {}
    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* s, std::size_t n) override {
        if (m_error) return;
        m_piece.append(s, n);
        if (m_piece.size() >= kPiece) flush();
    }
    int flush() {
        if (!m_error && !m_piece.empty()) m_error = wire::send_all(m_fd, m_piece, m_silence);
        m_piece.clear();
        return m_error;
    }

private:
    static constexpr std::size_t kPiece = std::size_t{64} << 10;
    const int m_fd;
    const std::chrono::milliseconds m_silence;
    std::string m_piece;
    int m_error = 0;
};

// 0 once the reply's line has been written, else the errno.
int send_reply(int fd, const json& reply, std::chrono::milliseconds silence) {
    auto out = std::make_shared<SocketOutput>(fd, silence);
    nlohmann::detail::serializer<json> encoder(out, ' ', json::error_handler_t::replace);
    encoder.dump(reply, false, false, 0);
    out->write_character('\n');
    return out->flush();
}

// The client has closed the connection (or it broke): nobody reads a reply any more. A client
// that only ended its sending (shutdown for writing after its line) still reads.
bool hung_up(int fd) {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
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
