/*
 * Keeps the pairs behind one mutex; each method holds it for its whole scan, so no caller sees a
 * half-made change. The joins helper matches a pair in either order, which is how add refuses
 * reversed duplicates and remove finds them.
 */
#include <workspace/connections.hpp>

#include <algorithm>

namespace qv {

namespace {

bool joins(const ConnectionsState::Pair& p, const std::string& a, const std::string& b) {
    return (p.first == a && p.second == b) || (p.first == b && p.second == a);
}

} // namespace

bool ConnectionsState::add(const std::string& a, const std::string& b) {
    // Empty ends and self-pairs are refused before the lock; a pair already present in either
    // order also gives false, so add("x", "y") after add("y", "x") changes nothing.
    if (a.empty() || b.empty() || a == b) return false;
    std::lock_guard lock(m_mutex);
    if (std::any_of(m_pairs.begin(), m_pairs.end(), [&](const Pair& p) { return joins(p, a, b); }))
        return false;
    m_pairs.emplace_back(a, b);
    return true;
}

bool ConnectionsState::remove(const std::string& a, const std::string& b) {
    std::lock_guard lock(m_mutex);
    // erase_if returns how many pairs it removed; any count above zero means the list changed.
    return std::erase_if(m_pairs, [&](const Pair& p) { return joins(p, a, b); }) > 0;
}

bool ConnectionsState::is_connected(const std::string& a, const std::string& b) const {
    if (a.empty() || b.empty()) return false;
    std::lock_guard lock(m_mutex);
    return std::any_of(m_pairs.begin(), m_pairs.end(),
                       [&](const Pair& p) { return joins(p, a, b); });
}

bool ConnectionsState::remove_node(const std::string& id) {
    std::lock_guard lock(m_mutex);
    // Drops every pair that touches id.
    return std::erase_if(m_pairs, [&](const Pair& p) { return p.first == id || p.second == id; }) >
           0;
}

std::vector<std::string> ConnectionsState::peers(const std::string& id) const {
    std::vector<std::string> out;
    std::lock_guard lock(m_mutex);
    for (const auto& p : m_pairs) {
        if (p.first == id)
            out.push_back(p.second);
        else if (p.second == id)
            out.push_back(p.first);
    }
    return out;
}

std::vector<ConnectionsState::Pair> ConnectionsState::list() const {
    std::lock_guard lock(m_mutex);
    // Returned by value, so the caller reads the copy after the lock is released.
    return m_pairs;
}

json connection_pairs_json(const std::vector<ConnectionsState::Pair>& pairs) {
    json out = json::array();
    for (const auto& [a, b] : pairs)
        out.push_back(json{{"a", a}, {"b", b}});
    return out;
}

} // namespace qv
