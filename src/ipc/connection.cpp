#include <ipc/connection.hpp>

#include <core/utf8.hpp>
#include <ipc/ipc_server.hpp>
#include <terminal/pty_state.hpp>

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
                      wire::text_field(body, "prompt")};
}

std::string reply_for_request_line(const std::string& line, ServerContext& context) {
    const std::string bad_request = wire::encode_line(wire::error_reply("bad request"));
    // Answered, not dropped: a client closed without a word cannot tell why.
    if (!is_valid_utf8(line)) return bad_request;
    // A byte-order mark is no JSON; the parser would skip it silently.
    if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) return bad_request;
    TokenScan caller;
    if (!json::sax_parse(line, &caller)) return bad_request;
    if (!token_of_running_spawn(*context.pty, caller.terminal_id, caller.token)) {
        return wire::encode_line(wire::error_reply("unauthorized"));
    }

    // The line has passed the syntax and depth checks above.
    json body = json::parse(line, nullptr, false);
    if (body.is_discarded()) return bad_request;
    return wire::encode_line(dispatch_ipc_request(make_ipc_request(body), context));
}

void handle_ipc_connection(int fd, ServerContext& context) noexcept {
    try {
        auto line = wire::read_line(fd, wire::kMaxRequestBytes, context.first_line_timeout);
        if (!line.error) {
            // A client that has gone is no error of ours: the outcome is ignored.
            (void)wire::send_all(fd, reply_for_request_line(line.bytes, context));
        }
    } catch (...) {
        // A failing handler ends this connection without a reply, and nothing else.
    }
    // The reply stays readable in the client's queue after close: a Unix socket keeps
    // delivered bytes, so no flush is needed before closing.
    ::close(fd);
}

} // namespace qv
