#include <ipc/ask_turns.hpp>
#include <ipc/handler.hpp>

#include <utility>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

// How often a waiting ask looks at its clock, its caller and its target when no turn is handed
// on: the clock may be a test's, and a caller that hung up or a target that ended is noticed
// by looking.
constexpr auto kRecheck = 100ms;

} // namespace

AskTurns::Ticket::Ticket(Ticket&& other) noexcept
    : m_turns(std::exchange(other.m_turns, nullptr)), m_target(std::move(other.m_target)),
      m_number(other.m_number), m_unfinished(std::move(other.m_unfinished)) {}

AskTurns::Ticket::~Ticket() {
    if (m_turns) m_turns->leave(m_target, m_number, std::move(m_unfinished));
}

std::optional<AskWatch> AskTurns::Ticket::take_unfinished() {
    std::lock_guard lock(m_turns->m_mutex);
    auto it = m_turns->m_unfinished.find(m_target);
    if (it == m_turns->m_unfinished.end()) return std::nullopt;
    std::optional<AskWatch> watch(std::move(it->second));
    m_turns->m_unfinished.erase(it);
    return watch;
}

void AskTurns::Ticket::leave_unfinished(AskWatch watch) {
    m_unfinished = std::move(watch);
}

AskTurns::Ticket AskTurns::join(const std::string& target_id) {
    std::lock_guard lock(m_mutex);
    Line& line = m_lines[target_id];
    const std::uint64_t number = line.next++;
    line.waiting.insert(number);
    return Ticket(this, target_id, number);
}

void AskTurns::leave(const std::string& target, std::uint64_t number,
                     std::optional<AskWatch> unfinished) {
    {
        std::lock_guard lock(m_mutex);
        auto it = m_lines.find(target);
        if (it == m_lines.end()) return;
        // An ask that joined before a start again watched the process that ended.
        if (unfinished && number >= it->second.started_again_below)
            m_unfinished.insert_or_assign(target, std::move(*unfinished));
        it->second.waiting.erase(number);
        // A line nobody waits in is forgotten, so the map holds only busy targets.
        if (it->second.waiting.empty()) m_lines.erase(it);
    }
    m_changed.notify_all();
}

AskTurns::Wait AskTurns::wait(const Ticket& ticket, AskClock& clock, AskClock::time_point deadline,
                              const std::function<bool()>& go_on) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (*m_lines.at(ticket.m_target).waiting.begin() == ticket.m_number) return Wait::Mine;
        lock.unlock();
        // The checks take the terminal table's and the ropes' locks: never inside ours.
        if (go_on && !go_on()) return Wait::Stopped;
        if (clock.now() >= deadline) return Wait::TimedOut;
        lock.lock();
        if (*m_lines.at(ticket.m_target).waiting.begin() == ticket.m_number) return Wait::Mine;
        m_changed.wait_for(lock, kRecheck);
    }
}

void AskTurns::start_again(const std::string& target_id) {
    {
        std::lock_guard lock(m_mutex);
        m_unfinished.erase(target_id);
        auto it = m_lines.find(target_id);
        if (it != m_lines.end()) it->second.started_again_below = it->second.next;
    }
    m_changed.notify_all();
}

bool AskTurns::started_again(const Ticket& ticket) {
    std::lock_guard lock(m_mutex);
    return ticket.m_number < m_lines.at(ticket.m_target).started_again_below;
}

void AskTurns::forget_ended(
    const std::function<bool(const std::string& target_id, std::uint64_t serial)>& running) {
    std::vector<std::pair<std::string, std::uint64_t>> left;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [target, watch] : m_unfinished)
            if (!m_lines.contains(target)) left.emplace_back(target, watch.serial());
    }
    std::vector<std::pair<std::string, std::uint64_t>> ended;
    for (auto& entry : left)
        if (!running(entry.first, entry.second)) ended.push_back(std::move(entry));
    if (ended.empty()) return;
    std::lock_guard lock(m_mutex);
    for (const auto& [target, serial] : ended) {
        // Unless an ask has come to it meanwhile and left a watch of a newer start.
        auto it = m_unfinished.find(target);
        if (it != m_unfinished.end() && it->second.serial() == serial && !m_lines.contains(target))
            m_unfinished.erase(it);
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

bool AskTurns::left_working(const std::string& target_id) {
    std::lock_guard lock(m_mutex);
    return m_unfinished.contains(target_id);
}

} // namespace qv
