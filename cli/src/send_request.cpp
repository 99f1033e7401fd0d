#include "send_request.hpp"

#include <core/json.hpp>
#include <core/utf8.hpp>
#include <ipc/wire.hpp>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/socket.h>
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

SendOutcome send_request_line(std::string_view socket_name, std::string_view request_line) {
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
    if (send_error && (line.error || line.bytes.empty()))
        return SendFailure{system_text(send_error)};
    if (line.error) return SendFailure{system_text(line.error)};
    if (!is_valid_utf8(line.bytes)) return SendFailure{"stream did not contain valid UTF-8"};
    auto reply = parse_json_bounded(line.bytes);
    if (!reply) return SendFailure{bad_response_error(reply.error())};
    return std::move(*reply);
}

} // namespace qv::cli
