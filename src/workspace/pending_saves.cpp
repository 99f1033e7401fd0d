/*
 * Holds the latest unsaved workspace state, preferences and note texts under one mutex until
 * `write` takes them all out and saves them: notes first, then preferences, then the workspace. A
 * note is written only while its file still holds the text it was edited from; otherwise it goes
 * to a fresh "(my copy)" name, so both texts survive. The `*_saved` and `note_settled` calls drop
 * a held item without writing it.
 */
#include <workspace/pending_saves.hpp>

#include <workspace/preferences.hpp>
#include <workspace/workspace_file.hpp>

#include <algorithm>
#include <utility>

namespace qv {

void PendingSaves::hold_workspace(json state) {
    std::lock_guard lock(m_mutex);
    m_workspace = std::move(state);
}

void PendingSaves::workspace_saved() {
    std::lock_guard lock(m_mutex);
    m_workspace.reset();
}

void PendingSaves::hold_preferences(json value) {
    std::lock_guard lock(m_mutex);
    m_preferences = std::move(value);
}

void PendingSaves::preferences_saved() {
    std::lock_guard lock(m_mutex);
    m_preferences.reset();
}

void PendingSaves::hold_note(std::string name, std::string content, std::string expected) {
    std::lock_guard lock(m_mutex);
    // A second hold for the same name replaces the first, expected text included.
    m_notes.insert_or_assign(std::move(name), HeldNote{std::move(content), std::move(expected)});
}

void PendingSaves::note_settled(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_notes.erase(name);
}

// Tries " (my copy)", then " (my copy 2)", and so on; e.g. with "Plan (my copy)" taken, "Plan"
// gives "Plan (my copy 2)".
std::string copy_note_name(const std::string& name, const std::vector<std::string>& taken) {
    for (int n = 1;; ++n) {
        std::string candidate =
            name + (n == 1 ? " (my copy)" : " (my copy " + std::to_string(n) + ")");
        if (std::find(taken.begin(), taken.end(), candidate) == taken.end()) return candidate;
    }
}

// Never over the store's newer text, and never over a note made meanwhile under the copy's name.
Result<std::optional<std::string>> write_keeping_both(NotesInner& notes, const std::string& name,
                                                      const std::string& content,
                                                      const std::string& expected) {
    auto written = notes.write_if(name, expected, content);
    if (!written) return written.failure();
    if (*written) return std::optional<std::string>();
    // A copy is written only while its file is missing or empty; when another writer filled that
    // name since the list was read, the names are listed again and the next one tried.
    for (;;) {
        std::string copy = copy_note_name(name, notes.list());
        auto kept = notes.write_if(copy, "", content);
        if (!kept) return kept.failure();
        if (*kept) return std::optional<std::string>(std::move(copy));
    }
}

std::vector<std::string> PendingSaves::write(NotesInner& notes) {
    std::map<std::string, HeldNote> held_notes;
    std::optional<json> preferences;
    std::optional<json> workspace;
    {
        std::lock_guard lock(m_mutex);
        // Emptied under the lock, so holds made during the saves below wait for the next `write`;
        // a save that fails is only reported, not held again.
        held_notes = std::exchange(m_notes, {});
        preferences = std::exchange(m_preferences, std::nullopt);
        workspace = std::exchange(m_workspace, std::nullopt);
    }
    std::vector<std::string> failures;
    // Each failure is collected and the remaining saves still run.
    for (const auto& [name, note] : held_notes)
        if (auto kept = write_keeping_both(notes, name, note.content, note.expected); !kept)
            failures.push_back("note \"" + name + "\": " + kept.error());
    if (preferences)
        if (Status s = set_preferences(*preferences); !s)
            failures.push_back("preferences: " + s.error());
    if (workspace)
        if (Status s = save_workspace(*workspace); !s) failures.push_back("canvas: " + s.error());
    return failures;
}

} // namespace qv
