#pragma once

#include <core/json.hpp>
#include <core/result.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// One entry of "agentPresets"; an empty command means the default shell.
struct AgentPreset {
    std::string name;
    std::string command;
    bool operator==(const AgentPreset&) const = default;
};

// The thirteen built-in defaults, a new object each call.
json default_preferences();

// The defaults with the stored object's top-level members laid over them; the defaults alone
// when the file is missing, damaged (not UTF-8, unparsable: kept aside) or not an object.
// A read that fails fails with "read preferences: " and the system's text: the caller must
// not take defaults for what the user has.
Result<json> load_preferences(const std::filesystem::path& file);

// Read anew at every call; the defaults without a home folder.
Result<json> get_preferences();

// Replaces preferences.json whole with the value in the file form.
Status set_preferences(const json& value);

// The data folder as text (ill-formed UTF-8 replaced), or "no home directory".
Result<std::string> data_dir_path();

std::optional<AgentPreset> agent_preset_from_json(const json& element);

// The stored presets in order (read anew); empty when "agentPresets" is not an array.
Result<std::vector<AgentPreset>> agent_presets();

// The command of the first preset named exactly `name`.
Result<std::optional<std::string>> preset_command(const std::string& name);

} // namespace qv
