#pragma once

// A loopback HTTPS server for tests, with a certificate made for it by the openssl tool.
// Answers each request from a table of routes; one connection at a time.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using SSL_CTX = struct ssl_ctx_st;

namespace qv::test {

struct Route {
    Route() = default;
    Route(int status, std::string body, std::optional<std::size_t> declared_length = {},
          std::string location = {})
        : status(status), body(std::move(body)), declared_length(declared_length),
          location(std::move(location)) {}
    int status = 200;
    std::string body;
    // A Content-Length larger than the body makes a truncated download.
    std::optional<std::size_t> declared_length;
    std::string location; // a redirect's target
    // A slow server: the body in pieces of `drip_bytes`, `drip_ms` apart (0: all at once).
    std::size_t drip_bytes = 0;
    int drip_ms = 0;
};

// A route whose body trickles: `bytes` every `ms` milliseconds.
inline Route dripping(std::string body, std::size_t bytes, int ms) {
    Route r(200, std::move(body));
    r.drip_bytes = bytes;
    r.drip_ms = ms;
    return r;
}

class HttpsServer {
public:
    // Makes a certificate for "localhost" in `folder` (cert.pem, key.pem).
    explicit HttpsServer(const std::filesystem::path& folder);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    bool ok() const { return m_listener >= 0; }
    int port() const { return m_port; }
    std::string url(const std::string& path) const {
        return "https://localhost:" + std::to_string(m_port) + path;
    }
    std::string ca_file() const { return m_cert.string(); }

    void route(const std::string& path, Route r);
    void clear();

private:
    void serve();
    void answer(int fd);

    std::filesystem::path m_cert;
    SSL_CTX* m_ctx = nullptr;
    int m_listener = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::thread m_thread;
};

} // namespace qv::test
