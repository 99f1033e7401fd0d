#include <terminal/pty_state.hpp>

#include <terminal/pty_handle.hpp>
#include <terminal/pty_writer.hpp>
#include <terminal/reader_link.hpp>

#include <random>
#include <string_view>

namespace qv {

const char* status_text(TerminalStatus status) {
    switch (status) {
    case TerminalStatus::Working:
        return "working";
    case TerminalStatus::Awaiting:
        return "awaiting";
    case TerminalStatus::Idle:
        return "idle";
    case TerminalStatus::Done:
        return "done";
    }
    return "working";
}

TerminalSession::~TerminalSession() {
    // Wake the reader and the writer thread so both let go of the pty and it closes.
    if (flow) flow->release();
    if (master) master->release();
}

std::size_t SeededStringHash::operator()(const std::string& s) const noexcept {
    std::uint64_t h = std::hash<std::string_view>{}(s) ^ seed;
    // splitmix64 finaliser: the seed then changes the order, not just the values.
    h += 0x9e3779b97f4a7c15ULL;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(h ^ (h >> 31));
}

PtyState::PtyState() : m_sessions(16, SeededStringHash{std::random_device{}()}) {}

TerminalSession* PtyState::Guard::find(const std::string& id) const {
    auto it = m_map.find(id);
    return it == m_map.end() ? nullptr : it->second.get();
}

} // namespace qv
