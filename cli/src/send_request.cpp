#include "send_request.hpp"

#include <core/json.hpp>
#include <core/utf8.hpp>
#include <ipc/wire.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qv::cli {
namespace {

// Closes the connection on every path.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string system_text(int e) {
    return std::strerror(e);
}

} // namespace

std::string bad_response_error(std::string_view parser_message) {
    return "bad response: " + std::string(parser_message);
}

std::string request_too_large_error(std::size_t size) {
    return "request too large: " + std::to_string(size) + " bytes (max " +
           std::to_string(wire::kMaxRequestBytes) + ")";
}

SendOutcome send_request(std::string_view socket_name, const nlohmann::json& request) {
    return send_request_line(socket_name, wire::encode_line(request));
}

namespace {

// One connection: the line out, the reply back.
SendOutcome exchange(std::string_view socket_name, std::string_view request_line) {
    auto addr = wire::abstract_address(socket_name);
    if (!addr) return SendFailure{system_text(ENAMETOOLONG)};
    Fd conn{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (conn.fd < 0) return SendFailure{system_text(errno)};
    // A blocking connect waits while the server's backlog is full, as a client of a busy pipe
    // waits for a free instance; no server of that name fails at once.
    int rc;
    do {
        rc = ::connect(conn.fd, reinterpret_cast<const sockaddr*>(&addr->addr), addr->len);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return SendFailure{system_text(errno)};

    const int send_error = wire::send_all(conn.fd, request_line);
    // The reply has no length cap: a long screen text comes back whole. It is read also after a
    // failed send: a server that refuses ("too many connections", a line past its limit)
    // answers and closes, and its answer says more than the broken pipe does.
    auto line = wire::read_line(conn.fd, std::numeric_limits<std::size_t>::max());
    const bool hung_up = send_error == EPIPE || send_error == ECONNRESET;
    if (send_error && (line.error || line.bytes.empty()))
        return SendFailure{hung_up ? std::string(kClosedBeforeAnswer) : system_text(send_error)};
    if (line.error) return SendFailure{system_text(line.error)};
    if (!is_valid_utf8(line.bytes)) return SendFailure{"stream did not contain valid UTF-8"};
    auto reply = parse_json_bounded(line.bytes);
    if (!reply) {
        // A whole line is the server's answer, however malformed; without its line feed the
        // answer was never finished.
        if (!line.bytes.ends_with('\n')) return SendFailure{std::string(kClosedBeforeAnswer)};
        return SendFailure{bad_response_error(reply.error())};
    }
    return std::move(*reply);
}

bool bridge_busy(const SendOutcome& outcome) {
    const auto* reply = std::get_if<nlohmann::json>(&outcome);
    return reply && reply->is_object() && wire::text_field(*reply, "error") == wire::kBridgeBusy;
}

} // namespace

SendOutcome send_request_line(std::string_view socket_name, std::string_view request_line) {
    using clock = std::chrono::steady_clock;
    const auto give_up = clock::now() + kBusyRetryTime;
    // Tools refused together come back spread out, not all at once again.
    std::minstd_rand jitter(static_cast<std::minstd_rand::result_type>(
        ::getpid() ^ clock::now().time_since_epoch().count()));
    auto pause = std::chrono::milliseconds(50);
    for (;;) {
        SendOutcome outcome = exchange(socket_name, request_line);
        if (!bridge_busy(outcome) || clock::now() + pause > give_up) return outcome;
        std::this_thread::sleep_for(pause / 2 +
                                    std::chrono::milliseconds(jitter() % (pause.count() / 2 + 1)));
        pause = std::min(pause * 2, std::chrono::milliseconds(1000));
    }
}

} // namespace qv::cli
