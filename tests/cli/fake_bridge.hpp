#pragma once

#include <ipc/wire.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <core/uuid.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::test {

// A stand-in for the bridge server, threaded: records every request line it receives and
// answers each with the reply set last (or hangs up without a reply when none is set).
class FakeBridge {
public:
    FakeBridge() : m_name("qv-fake-" + new_uuid_v4().substr(0, 8) + ".sock") {
        auto addr = wire::abstract_address(m_name);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr->addr), addr->len) != 0 ||
            ::listen(m_fd, 16) != 0) {
            throw std::runtime_error("fake bridge: cannot listen");
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeBridge() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    FakeBridge(const FakeBridge&) = delete;
    FakeBridge& operator=(const FakeBridge&) = delete;

    const std::string& name() const { return m_name; }

    // The raw reply bytes for the following requests; nullopt hangs up without writing.
    void set_reply(std::optional<std::string> raw) {
        std::lock_guard lock(m_mutex);
        m_reply = std::move(raw);
    }

    // Replies for the next requests, one each, before the one set with set_reply.
    void queue_replies(std::vector<std::string> raw) {
        std::lock_guard lock(m_mutex);
        m_queued.insert(m_queued.end(), raw.begin(), raw.end());
    }

    std::vector<std::string> take_requests() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_requests, {});
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            auto line = wire::read_line(c, wire::kMaxRequestBytes);
            std::optional<std::string> reply;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(line.bytes);
                reply = m_reply;
                if (!m_queued.empty()) {
                    reply = m_queued.front();
                    m_queued.erase(m_queued.begin());
                }
            }
            if (reply) wire::send_all(c, *reply);
            ::close(c);
        }
    }

    std::string m_name;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::optional<std::string> m_reply;
    std::vector<std::string> m_queued;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

} // namespace qv::test
