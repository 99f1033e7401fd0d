#pragma once

#include <core/json.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// The ropes: unordered pairs of opaque node ids, in insertion order, in memory only. No end
// is empty, no pair joins an id with itself, no pair appears twice in either order.
// Shared as std::shared_ptr<ConnectionsState>; thread-safe.
class ConnectionsState {
public:
    using Pair = std::pair<std::string, std::string>;

    // Whether a pair was added.
    bool add(const std::string& a, const std::string& b);
    // Removes the pair of a and b in either order; whether the list changed.
    bool remove(const std::string& a, const std::string& b);
    bool is_connected(const std::string& a, const std::string& b) const;
    // Removes every pair that touches id; whether the list changed.
    bool remove_node(const std::string& id);
    // The other ends of the pairs that touch id, in list order.
    std::vector<std::string> peers(const std::string& id) const;
    // Every pair, in list order, each with its ends in the order given.
    std::vector<Pair> list() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Pair> m_pairs;
};

// [{"a": first, "b": second}, ...]
json connection_pairs_json(const std::vector<ConnectionsState::Pair>& pairs);

} // namespace qv
