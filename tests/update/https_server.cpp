/*
 * Runs a loopback HTTPS server for tests. The constructor has the openssl tool write a self-signed
 * localhost certificate and key, loads both into an SSL context, listens on a kernel-chosen
 * loopback port and starts a thread running serve. serve accepts one connection at a time and
 * passes it to answer, which reads the request head, looks the path up in the route table and
 * writes the response that Route describes. route and clear run on the test's thread while serve
 * runs on its own, so m_mutex guards the table they share. The destructor stops the listener, so
 * the thread ends before the socket and context are freed.
 */
#include "https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace qv::test {

HttpsServer::HttpsServer(const std::filesystem::path& folder) : m_cert(folder / "cert.pem") {
    // A client that hangs up mid-answer (a refused certificate) must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    std::filesystem::path key = folder / "key.pem";
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                      " -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost"
                      " -keyout '" +
                      key.string() + "' -out '" + m_cert.string() + "' >/dev/null 2>&1";
    // Every early return leaves m_listener at -1, so ok() reports false and no thread is started.
    if (std::system(cmd.c_str()) != 0) return;
    m_ctx = SSL_CTX_new(TLS_server_method());
    if (!m_ctx || SSL_CTX_use_certificate_chain_file(m_ctx, m_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // addr.sin_port is zero, so the kernel picks a free port; getsockname reads the chosen port
    // back into addr.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    m_listener = fd;
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
    if (m_listener >= 0) {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        ::close(m_listener);
    }
    if (m_ctx) SSL_CTX_free(m_ctx);
}

void HttpsServer::route(const std::string& path, Route r) {
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(r);
}

void HttpsServer::clear() {
    std::lock_guard lock(m_mutex);
    m_routes.clear();
}

void HttpsServer::serve() {
    for (;;) {
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return; // shut down
        }
        // A client that stalls must not hold the server (or the test's end) forever.
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        answer(fd);
        ::close(fd);
    }
}

void HttpsServer::answer(int fd) {
    SSL* ssl = SSL_new(m_ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string request;
    char buf[4096];
    // Reads until the blank line that ends the headers, or until at least 64 KiB has arrived; a
    // request body is never read.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    std::string path;
    // The path lies between the first and second spaces of the request line: "GET /r.tar.gz
    // HTTP/1.1" gives "/r.tar.gz".
    if (auto sp = request.find(' '); sp != std::string::npos)
        path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
    // Unknown paths get 404; the route is copied under the lock, so a concurrent route() or
    // clear() cannot change it mid-answer.
    Route r{404, "not found", std::nullopt, ""};
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_routes.find(path); it != m_routes.end()) r = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
    if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
    // A declared length wins over the body's size: a 100-byte body declared as 200 leaves the
    // client waiting for bytes that never come before the close.
    head +=
        "Content-Length: " + std::to_string(r.declared_length.value_or(r.body.size())) + "\r\n\r\n";
    std::string out = head + r.body;
    std::size_t sent = 0;
    // A client that hangs up ends the answer at its next write, so a trickle is bounded.
    const std::size_t piece = r.drip_bytes > 0 ? r.drip_bytes : 16384;
    while (sent < out.size()) {
        // The head always goes out before any body byte, then the body goes in pieces of at most
        // `piece` bytes, each write capped at 16384. With drip_bytes 1024, an 80-byte head goes in
        // one write, then the body goes 1024 bytes at a time.
        const std::size_t want =
            sent < head.size() ? head.size() - sent : std::min(out.size() - sent, piece);
        int n =
            SSL_write(ssl, out.data() + sent, static_cast<int>(std::min<std::size_t>(want, 16384)));
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
        // Sleeps only once body bytes have gone, so the head is never delayed.
        if (r.drip_bytes > 0 && sent > head.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(r.drip_ms));
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

} // namespace qv::test
