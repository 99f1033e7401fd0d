#include <ipc/ask_turns.hpp>
#include <ipc/handler.hpp>

#include <utility>

namespace qv {
namespace {

using namespace std::chrono_literals;

// How often a waiting ask looks at its clock and its caller when no turn is handed on: the
// clock may be a test's, and a caller that hung up is noticed by looking.
constexpr auto kRecheck = 100ms;

} // namespace

AskTurns::Ticket::Ticket(Ticket&& other) noexcept
    : m_turns(std::exchange(other.m_turns, nullptr)), m_target(std::move(other.m_target)),
      m_number(other.m_number) {}

AskTurns::Ticket::~Ticket() {
    if (m_turns) m_turns->leave(m_target, m_number);
}

AskTurns::Ticket AskTurns::join(const std::string& target_id) {
    std::lock_guard lock(m_mutex);
    Line& line = m_lines[target_id];
    const std::uint64_t number = line.next++;
    line.waiting.insert(number);
    return Ticket(this, target_id, number);
}

void AskTurns::leave(const std::string& target, std::uint64_t number) {
    {
        std::lock_guard lock(m_mutex);
        auto it = m_lines.find(target);
        if (it == m_lines.end()) return;
        it->second.waiting.erase(number);
        // A line nobody waits in is forgotten, so the map holds only busy targets.
        if (it->second.waiting.empty()) m_lines.erase(it);
    }
    m_changed.notify_all();
}

AskTurns::Wait AskTurns::wait(const Ticket& ticket, AskClock& clock, AskClock::time_point deadline,
                              const std::function<bool()>& caller_present) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        const Line& line = m_lines.at(ticket.m_target);
        if (*line.waiting.begin() == ticket.m_number) return Wait::Mine;
        lock.unlock();
        // The caller check takes the terminal table's lock: never inside ours.
        if (caller_present && !caller_present()) return Wait::CallerGone;
        if (clock.now() >= deadline) return Wait::TimedOut;
        lock.lock();
        if (*m_lines.at(ticket.m_target).waiting.begin() == ticket.m_number) return Wait::Mine;
        m_changed.wait_for(lock, kRecheck);
    }
}

std::shared_ptr<AskTurns> make_ask_turns() {
    return std::make_shared<AskTurns>();
}

std::size_t AskTurns::waiting(const std::string& target_id) {
    std::lock_guard lock(m_mutex);
    auto it = m_lines.find(target_id);
    return it == m_lines.end() ? 0 : it->second.waiting.size();
}

} // namespace qv
