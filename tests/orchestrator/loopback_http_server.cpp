#include "loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace qv::test {
namespace {

// Port 0 lets the kernel pick a free port, and getsockname reads back which one it chose. A
// failure to create or bind the socket throws.
int bind_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

std::string lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// The returned port had no listener when its socket closed, so tests use it as a target that
// nothing answers on.
int unused_loopback_port() {
    int port = 0;
    int fd = bind_loopback(port);
    ::close(fd);
    return port;
}

// Exceptions from serve are swallowed, so a failure simply ends the thread.
LoopbackHttpServer::LoopbackHttpServer(Handler handler) : m_handler(std::move(handler)) {
    m_listen_fd = bind_loopback(m_port);
    ::listen(m_listen_fd, 8);
    m_thread = std::thread([this] {
        try {
            serve();
        } catch (...) {
        }
    });
}

// serve sees m_stop within one 20 ms poll. Joining before closing the listening socket keeps serve
// from using a closed descriptor. Closing the stalled sockets last releases any clients still
// waiting on them.
LoopbackHttpServer::~LoopbackHttpServer() {
    m_stop = true;
    m_thread.join();
    ::close(m_listen_fd);
    for (int fd : m_stalled)
        ::close(fd);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void LoopbackHttpServer::serve() {
    // The 20-second deadline ends serving even if the object is never destroyed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_stop && std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_listen_fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) answer(fd);
    }
}

void LoopbackHttpServer::answer(int fd) {
    // A 2-second receive timeout keeps a silent client from blocking the accept loop.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string data;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A connection that closes, fails or times out before the blank line is dropped and never
        // recorded.
        if (n <= 0) {
            ::close(fd);
            return;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        header_end = data.find("\r\n\r\n");
    }
    RecordedRequest request;
    std::size_t line_end = data.find("\r\n");
    std::string first = data.substr(0, line_end);
    // In "POST /v1/messages HTTP/1.1", sp1 follows the method and sp2 precedes the version, so the
    // path lies between them.
    std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    request.method = first.substr(0, sp1);
    request.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end + 2;
    while (pos < header_end) {
        std::size_t end = data.find("\r\n", pos);
        std::string line = data.substr(pos, end - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::size_t v = line.find_first_not_of(' ', colon + 1);
            // Header names are lowercased so lookups such as "x-api-key" match any case. Leading
            // blanks are stripped from values, and a repeated header keeps its last value.
            request.headers[lower(line.substr(0, colon))] =
                v == std::string::npos ? "" : line.substr(v);
        }
        pos = end + 2;
    }
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end())
        length = std::strtoul(it->second.c_str(), nullptr, 10);
    request.body = data.substr(header_end + 4);
    // The body is read until it reaches Content-Length, stopping early on close or timeout.
    // Without that header, the body is whatever arrived with the headers.
    while (request.body.size() < length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }

    FakeReply reply = m_handler(request);
    {
        std::lock_guard lock(m_mutex);
        // Every request is recorded after the handler has run, including those whose reply stalls.
        m_requests.push_back(request);
    }
    if (reply.stall) {
        // A stalled socket stays open without a reply until the destructor closes it.
        m_stalled.push_back(fd);
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                      " Fake\r\nContent-Length: " + std::to_string(reply.body.size()) +
                      "\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" +
                      reply.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
        // MSG_NOSIGNAL prevents a client that has already closed from raising SIGPIPE in the test
        // process.
        ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace qv::test
