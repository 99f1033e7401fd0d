#pragma once

#include <core/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace qv::test {

// Runs the headless back end (qv_driver) as a child process and speaks the page's language
// with it: invoke calls in, answers and events out. Give it a scratch HOME.
class DriverProcess {
public:
    using EnvChange = std::pair<std::string, std::optional<std::string>>; // nullopt: unset

    // The driver from the build folder, with the environment changed as given.
    explicit DriverProcess(const std::vector<EnvChange>& env);
    ~DriverProcess();
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    struct Reply {
        bool ok = false;
        json value;        // the result when ok
        std::string error; // the rejection text otherwise
    };

    struct Event {
        std::string name;
        json payload;
    };

    // Sends one call and waits for its answer; events that arrive meanwhile are kept. A driver
    // that gives no answer in time makes the reply an error that says so.
    Reply call(const std::string& cmd, const json& args = json::object(),
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The same with a raw input line.
    Reply call_line(const std::string& line,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The first event received so far or arriving within `timeout` for which `match` holds,
    // searching from event number `from` on.
    std::optional<Event> wait_event(const std::function<bool(const Event&)>& match,
                                    std::chrono::milliseconds timeout, std::size_t from = 0);

    // Every event received so far, in order.
    const std::vector<Event>& events() const { return m_events; }

    // Closes the driver's input and waits for it to end; its exit status, or -1.
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    // Reads what is there (waiting at most until `deadline`) and sorts complete lines into
    // replies and events. False when the driver's output has ended or the time is up.
    bool pump(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    std::vector<json> m_replies;
    std::vector<Event> m_events;
};

} // namespace qv::test
