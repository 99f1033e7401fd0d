#include <workspace/preferences.hpp>

#include <core/read_file.hpp>
#include <core/utf8.hpp>
#include <workspace/data_dir.hpp>

namespace qv {

json default_preferences() {
    json presets = json::array();
    for (const auto& [name, command] : {std::pair{"Claude Code", "claude"},
                                        {"Codex", "codex"},
                                        {"Antigravity", "antigravity"},
                                        {"OpenCode", "opencode"},
                                        {"Shell", ""}})
        presets.push_back(json{{"name", name}, {"command", command}});
    return json{
        {"appearance", "System"},
        {"canvasBackground", "grid"},
        {"connectionStyle", "rope"},
        {"defaultNoteColor", "yellow"},
        {"defaultTerminalSize", json::array({800, 500})},
        {"defaultNoteSize", json::array({260, 160})},
        {"agentPresets", std::move(presets)},
        {"terminalTheme", "system"},
        {"terminalFont", "SF Mono"},
        {"terminalFontSize", 13},
        {"optionAsMeta", true},
        {"autoSaveIntervalSeconds", 30},
        {"skillsOnboarding", json{{"acknowledgedVersion", ""}}},
    };
}

json load_preferences(const std::filesystem::path& file) {
    json merged = default_preferences();
    auto text = read_utf8_file(file);
    if (!text) return merged;
    // An editor's byte-order mark is skipped here; treating it as a syntax error would make
    // the front end's next save replace the user's settings with the defaults.
    json stored = parse_json(*text);
    if (stored.is_discarded() || !stored.is_object()) return merged;
    for (auto& [key, value] : stored.items())
        merged[key] = std::move(value);
    return merged;
}

json get_preferences() {
    auto dir = data_dir();
    if (!dir) return default_preferences();
    return load_preferences(*dir / "preferences.json");
}

Status set_preferences(const json& value) {
    auto dir = data_dir();
    if (!dir) return err(dir.error());
    return durable_write_json(*dir / "preferences.json", value, kPreferencesWriteTexts);
}

Result<std::string> data_dir_path() {
    auto dir = data_dir();
    if (!dir) return err(dir.error());
    return to_valid_utf8(dir->native());
}

std::optional<AgentPreset> agent_preset_from_json(const json& element) {
    if (!element.is_object()) return std::nullopt;
    auto name = element.find("name");
    if (name == element.end() || !name->is_string()) return std::nullopt;
    AgentPreset preset{name->get<std::string>(), ""};
    auto command = element.find("command");
    if (command != element.end() && command->is_string())
        preset.command = command->get<std::string>();
    return preset;
}

std::vector<AgentPreset> agent_presets() {
    std::vector<AgentPreset> out;
    const json prefs = get_preferences();
    auto it = prefs.find("agentPresets");
    if (it == prefs.end() || !it->is_array()) return out;
    for (const auto& element : *it) {
        if (auto preset = agent_preset_from_json(element)) out.push_back(std::move(*preset));
    }
    return out;
}

std::optional<std::string> preset_command(const std::string& name) {
    for (auto& preset : agent_presets()) {
        if (preset.name == name) return std::move(preset.command);
    }
    return std::nullopt;
}

} // namespace qv
