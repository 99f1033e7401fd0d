#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace qv::cli {

// The peer lines for a list result: the agents, then the roped notes, or the "none yet" line.
std::string onboarding_peer_lines(const nlohmann::json& list_result);

// The onboarding template filled with the terminal id and the peer lines.
std::string fill_onboarding(const std::string& terminal_id, const std::string& peers);

// The whole onboarding: asks the bridge for the peers when a socket is known and stays silent
// about any failure (outside the app it still tells the agent what it can do).
std::string onboarding_text();

} // namespace qv::cli
