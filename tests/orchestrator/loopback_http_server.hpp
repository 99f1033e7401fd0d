#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;
};

struct FakeReply {
    int status = 200;
    std::string body;
    // Keep the connection open without answering, until the server stops.
    bool stall = false;
};

// A one-thread HTTP/1.1 server on 127.0.0.1 (an ephemeral port) answering each request with
// the handler's reply and recording it. Stops on destruction, or by itself after 20 s.
class LoopbackHttpServer {
public:
    using Handler = std::function<FakeReply(const RecordedRequest&)>;
    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<RecordedRequest> requests() const;

private:
    void serve();
    void answer(int fd);

    Handler m_handler;
    int m_listen_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::vector<int> m_stalled;
    std::thread m_thread;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then closed).
int unused_loopback_port();

} // namespace qv::test
