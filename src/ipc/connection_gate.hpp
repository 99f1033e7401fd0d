#pragma once

#include <ipc/in_flight_bytes.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>

namespace qv {

// What clients may hold of the server at once. Each connection has a thread of its own, so a
// client that connects and sends nothing, or connects in thousands, must not keep the others
// out.
struct IpcLimits {
    // A request line that brings no byte for `line_silence`, or has not come whole within
    // `line_whole`, is closed without a reply. The tool sends its line at once, so only a client
    // that sends nothing falls silent; a large line on a loaded machine may take long, but
    // keeps arriving. Answering may take as long as the request needs (an ask, two minutes).
    std::chrono::milliseconds line_silence{5000};
    std::chrono::milliseconds line_whole{120000};
    // Connections whose line has not been read and checked yet, in all and per process. One
    // more of a process that holds its share is refused; one more past the total pushes out
    // the oldest of the process that holds the most, so a newcomer from elsewhere gets its
    // line read however many processes flood.
    std::size_t unidentified = 32;
    std::size_t unidentified_per_process = 4;
    // Requests served at once for one terminal, once its token is known; one more is answered
    // "too many connections".
    std::size_t per_terminal = 16;
    // Bytes that requests in flight may hold together, and of those the requests of one
    // terminal; the last `in_flight_reserve` of them only requests that hold at most
    // `small_request_bytes`. See InFlightBytes.
    std::size_t in_flight_bytes = std::size_t{256} << 20;
    std::size_t in_flight_per_terminal = std::size_t{32} << 20;
    std::size_t in_flight_reserve = std::size_t{32} << 20;
    std::size_t small_request_bytes = std::size_t{1} << 20;
    // Bytes that lines not naming their terminal and a valid token within their first bytes
    // may hold together, apart from the bytes above: the tool names its terminal first, so such
    // lines never refuse a terminal's requests, only one another. Room for one line of the
    // longest kind with its parsing, the last sixth only for small ones beside it.
    std::size_t unnamed_bytes = std::size_t{64} << 20;
    // A reply whose reader takes none of it for this long is dropped and its connection
    // closed: the tool reads its reply at once, and a reply nobody takes holds its bytes. A
    // large reply that keeps being taken is written whole.
    std::chrono::milliseconds reply_timeout{5000};
};

// Admission of connections by IpcLimits. Thread-safe.
class ConnectionGate {
public:
    explicit ConnectionGate(const IpcLimits& limits);

    // A connection whose request line is still being read.
    struct Unidentified {
        int fd = -1;
        pid_t process = 0;
        std::uint64_t order = 0;
        // Pushed out for a newer one: its reading was stopped and it gets no service.
        std::atomic<bool> pushed_out{false};
    };

    // Counts a new connection from `process` as unidentified; pushes out another one when that
    // makes too many (its reading is stopped with shutdown, it is closed by its own thread).
    // Null when `process` already holds its share: refuse it.
    std::shared_ptr<Unidentified> arrive(int fd, pid_t process);
    // Its line is read, or it failed: it leaves the unidentified ones. Call before closing.
    void read_done(const Unidentified& c);

    // Counts a checked request against its terminal; false when that terminal holds its share.
    bool enter_terminal(const std::string& terminal_id);
    void leave_terminal(const std::string& terminal_id);

    const IpcLimits& limits() const { return m_limits; }
    InFlightBytes& in_flight() { return m_in_flight; }
    // What lines hold while their terminal is not known; no part per terminal.
    InFlightBytes& unnamed() { return m_unnamed; }

private:
    void push_out_oldest_of(pid_t process);

    const IpcLimits m_limits;
    InFlightBytes m_in_flight;
    InFlightBytes m_unnamed;
    std::mutex m_mutex;
    std::uint64_t m_next = 0;
    std::map<std::uint64_t, std::shared_ptr<Unidentified>> m_unidentified; // oldest first
    std::unordered_map<pid_t, std::size_t> m_per_process;
    std::unordered_map<std::string, std::size_t> m_per_terminal;
};

} // namespace qv
