#include <ipc/connection_gate.hpp>

#include <algorithm>

#include <sys/socket.h>

namespace qv {

ConnectionGate::ConnectionGate(const IpcLimits& limits)
    : m_limits(limits), m_in_flight({limits.in_flight_bytes, limits.in_flight_per_terminal,
                                     std::min(limits.in_flight_reserve, limits.in_flight_bytes),
                                     limits.small_request_bytes}),
      m_unnamed({limits.unnamed_bytes, limits.unnamed_bytes, limits.unnamed_bytes / 6,
                 limits.small_request_bytes}) {}

void ConnectionGate::push_out_oldest_of(pid_t process) {
    for (auto it = m_unidentified.begin(); it != m_unidentified.end(); ++it) {
        if (it->second->process != process) continue;
        it->second->pushed_out = true;
        // Only the reading stops: the descriptor stays open until its thread is done with it,
        // so it is never closed under that thread's feet, and the refusal can still be sent.
        ::shutdown(it->second->fd, SHUT_RD);
        if (--m_per_process[process] == 0) m_per_process.erase(process);
        m_unidentified.erase(it);
        return;
    }
}

std::shared_ptr<ConnectionGate::Unidentified> ConnectionGate::arrive(int fd, pid_t process) {
    std::lock_guard lock(m_mutex);
    auto mine = m_per_process.find(process);
    if (mine != m_per_process.end() && mine->second >= m_limits.unidentified_per_process) {
        // Refused at once, before it costs a thread: a process that floods finds no use in
        // connecting again and again, and the queue of connections others wait in stays short.
        return nullptr;
    }
    if (m_unidentified.size() >= m_limits.unidentified && !m_unidentified.empty()) {
        // The process holding the most; among equals the one with the oldest connection, as
        // the map is walked oldest first.
        pid_t most = m_unidentified.begin()->second->process;
        for (const auto& [order, u] : m_unidentified)
            if (m_per_process[u->process] > m_per_process[most]) most = u->process;
        push_out_oldest_of(most);
    }
    auto c = std::make_shared<Unidentified>();
    c->fd = fd;
    c->process = process;
    c->order = m_next++;
    m_unidentified.emplace(c->order, c);
    ++m_per_process[process];
    return c;
}

void ConnectionGate::read_done(const Unidentified& c) {
    std::lock_guard lock(m_mutex);
    auto it = m_unidentified.find(c.order);
    if (it == m_unidentified.end()) return; // pushed out or done: already uncounted
    m_unidentified.erase(it);
    if (--m_per_process[c.process] == 0) m_per_process.erase(c.process);
}

bool ConnectionGate::enter_terminal(const std::string& terminal_id) {
    std::lock_guard lock(m_mutex);
    std::size_t& n = m_per_terminal[terminal_id];
    if (n >= m_limits.per_terminal) {
        if (n == 0) m_per_terminal.erase(terminal_id);
        return false;
    }
    ++n;
    return true;
}

void ConnectionGate::leave_terminal(const std::string& terminal_id) {
    std::lock_guard lock(m_mutex);
    auto it = m_per_terminal.find(terminal_id);
    if (it != m_per_terminal.end() && --it->second == 0) m_per_terminal.erase(it);
}

} // namespace qv
