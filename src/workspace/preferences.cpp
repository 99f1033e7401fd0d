/*
 * Reads and writes preferences.json in the data folder. A load lays the stored object's top-level
 * members over a fresh set of defaults, and a save replaces the file whole. Every read and write
 * of the file in this process runs under g_file_mutex, because a read that finds the file damaged
 * may move it aside. Each call to get_preferences, agent_presets or preset_command reads the file
 * anew, so nothing is cached between calls.
 */
#include <workspace/preferences.hpp>

#include <core/utf8.hpp>
#include <workspace/data_dir.hpp>
#include <workspace/texts.hpp>

#include <mutex>

namespace qv {

namespace {

// Serialises this process's reads and writes of the file: a read that finds it damaged moves
// it aside, and must never move a good file that a write put there meanwhile.
std::mutex g_file_mutex;

// Callers hold g_file_mutex around this call. The two texts are what read_json_file is given for
// the case of a damaged file.
StoredJson read_stored(const std::filesystem::path& file) {
    return read_json_file(file, "using the default preferences",
                          "preferences are not saved until it is repaired or removed");
}

} // namespace

json default_preferences() {
    json presets = json::array();
    // Presets keep the order of this list. "Shell" has an empty command, which AgentPreset reads
    // as the default shell.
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

Result<json> load_preferences(const std::filesystem::path& file) {
    json merged = default_preferences();
    StoredJson stored;
    {
        // Only the read is locked; the merge below works on the copy already read.
        std::lock_guard lock(g_file_mutex);
        stored = read_stored(file);
    }
    if (stored.state == StoredJson::State::Failed)
        return err(texts::kReadPreferences + stored.error);
    // Missing, kept-aside or non-object contents give the defaults, so a stored [] or "x" gives
    // the same result as no file at all.
    if (stored.state != StoredJson::State::Value || !stored.value.is_object()) return merged;
    // The merge is top-level only. A stored {"terminalFontSize": 15} changes just that member, but
    // a stored "skillsOnboarding": {} replaces the whole default object and drops
    // acknowledgedVersion. Stored keys that the defaults lack are kept.
    for (auto& [key, value] : stored.value.items())
        merged[key] = std::move(value);
    return merged;
}

Result<json> get_preferences() {
    auto dir = data_dir();
    // Without a data folder a read gives the defaults, while set_preferences fails.
    if (!dir) return default_preferences();
    return load_preferences(*dir / "preferences.json");
}

Status set_preferences(const json& value) {
    auto dir = data_dir();
    if (!dir) return err(dir.error());
    const auto file = *dir / "preferences.json";
    // The lock spans both the check and the write, so no read in this process can move the file
    // aside in between.
    std::lock_guard lock(g_file_mutex);
    // Whatever the front end last read, a damaged file on disk is the user's: keep it first.
    if (read_stored(file).state == StoredJson::State::KeptInPlace)
        return err(texts::kPreferencesKeptInPlace);
    // The value is written as given, not merged with the defaults.
    return durable_write_json(file, value, kPreferencesWriteTexts);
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

Result<std::vector<AgentPreset>> agent_presets() {
    std::vector<AgentPreset> out;
    const auto prefs = get_preferences();
    if (!prefs) return err(prefs.error());
    auto it = prefs->find("agentPresets");
    if (it == prefs->end() || !it->is_array()) return out;
    for (const auto& element : *it) {
        if (auto preset = agent_preset_from_json(element)) out.push_back(std::move(*preset));
    }
    return out;
}

Result<std::optional<std::string>> preset_command(const std::string& name) {
    auto presets = agent_presets();
    if (!presets) return err(presets.error());
    for (auto& preset : *presets) {
        // This is engaged even when the command is empty, so a "Shell" preset gives "" while an
        // unknown name gives no value. Later presets with the same name are never reached.
        if (preset.name == name) return std::optional<std::string>(std::move(preset.command));
    }
    return std::optional<std::string>();
}

} // namespace qv
