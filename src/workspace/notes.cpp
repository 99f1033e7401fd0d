#include <workspace/notes.hpp>

#include <core/durable_file.hpp>
#include <core/read_file.hpp>
#include <core/unicode.hpp>
#include <core/utf8.hpp>
#include <workspace/data_dir.hpp>
#include <workspace/texts.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace qv {

// One note's file and the lock that serialises every file step and read-change-write of it.
struct NotesInner::FileSlot {
    explicit FileSlot(std::filesystem::path p) : path(std::move(p)) {}
    std::mutex mutex;
    const std::filesystem::path path;
};

namespace {

bool kept_in_file_name(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ' ';
}

std::string file_stem_for(const std::string& name) {
    std::string sanitized = sanitize_note_name(name);
    std::string_view trimmed = trim_unicode_whitespace(sanitized);
    return trimmed.empty() ? std::string("note") : std::string(trimmed);
}

// Calls `take(line)` for each line: a line ends at "\n", which (with a "\r" right before it)
// is not part of it; no empty line follows a final "\n". Stops when `take` returns false.
template <class F> void for_each_line(std::string_view s, F&& take) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t nl = s.find('\n', pos);
        std::string_view line;
        if (nl == std::string_view::npos) {
            line = s.substr(pos);
            pos = s.size();
        } else {
            line = s.substr(pos, nl - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            pos = nl + 1;
        }
        if (!take(line)) return;
    }
}

Error no_note_named(const std::string& name) {
    return err(texts::no_note_named(name));
}

} // namespace

std::string sanitize_note_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            out.push_back(kept_in_file_name(b) ? static_cast<char>(b) : '_');
            ++i;
            continue;
        }
        // One "_" per character, or per ill-formed sequence.
        next_scalar(name, i);
        out.push_back('_');
    }
    return out;
}

json note_names_json(const std::vector<std::string>& names) {
    json out = json::array();
    for (const auto& n : names)
        out.push_back(json{{"name", n}});
    return out;
}

std::filesystem::path NotesInner::notes_folder() {
    auto dir = data_dir();
    if (!dir) return ".";
    return *dir / "workspaces" / "default" / "notes";
}

std::shared_ptr<NotesInner> NotesInner::load(std::filesystem::path folder) {
    std::shared_ptr<NotesInner> store(new NotesInner(std::move(folder)));
    // Writers killed mid-write leave their temporary files behind; nothing else removes them.
    remove_stale_temp_files(store->m_folder);
    std::error_code ec;
    std::filesystem::directory_iterator it(store->m_folder, ec);
    if (ec) return store;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& file = it->path();
        const std::string file_name = file.filename().native();
        if (file.extension().native() != ".md") continue;
        // Whatever stands under this name (a note, a folder, a file of another encoding) is
        // never overwritten by a note that merely sanitises to it.
        store->m_taken_files.insert(file_name);
        std::string stem = file.stem().native();
        if (!is_valid_utf8(stem)) continue;
        auto content = read_utf8_file(file);
        if (!content) continue;
        // The note keeps the file it came from, whether or not its name sanitises back to it.
        store->m_slots[stem] = std::make_shared<FileSlot>(file);
        store->m_notes[std::move(stem)] = std::move(*content);
    }
    return store;
}

std::string NotesInner::free_file_name_locked(const std::string& name) const {
    const std::string stem = file_stem_for(name);
    std::string file = stem + ".md";
    for (unsigned n = 2; m_taken_files.count(file); ++n)
        file = stem + "-" + std::to_string(n) + ".md";
    return file;
}

std::shared_ptr<NotesInner::FileSlot> NotesInner::slot_for_locked(const std::string& name) {
    auto& slot = m_slots[name];
    if (!slot) {
        std::string file = free_file_name_locked(name);
        m_taken_files.insert(file);
        slot = std::make_shared<FileSlot>(m_folder / file);
    }
    return slot;
}

std::filesystem::path NotesInner::note_path(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    if (auto it = m_slots.find(name); it != m_slots.end()) return it->second->path;
    return m_folder / free_file_name_locked(name);
}

std::shared_ptr<NotesInner::FileSlot> NotesInner::slot_for(const std::string& name) {
    std::lock_guard lock(m_mutex);
    return slot_for_locked(name);
}

std::shared_ptr<NotesInner::FileSlot> NotesInner::existing_slot(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    auto it = m_slots.find(name);
    return it == m_slots.end() ? nullptr : it->second;
}

Status NotesInner::write_under_slot(const FileSlot& slot, const std::string& name,
                                    std::string content) {
    if (auto st = durable_write(slot.path, content, kNoteWriteTexts); !st) return st;
    std::lock_guard lock(m_mutex);
    m_notes[name] = std::move(content);
    return {};
}

std::optional<std::string> NotesInner::read(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    auto it = m_notes.find(name);
    if (it == m_notes.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> NotesInner::read_lines(const std::string& name,
                                                  std::optional<std::uint64_t> offset,
                                                  std::optional<std::uint64_t> limit) const {
    std::lock_guard lock(m_mutex);
    auto it = m_notes.find(name);
    if (it == m_notes.end()) return std::nullopt;
    if (!offset && !limit) return it->second;
    const std::uint64_t first = (!offset || *offset == 0) ? 1 : *offset;
    std::string out;
    std::uint64_t number = 0, taken = 0;
    for_each_line(it->second, [&](std::string_view line) {
        ++number;
        if (number < first) return true;
        if (limit && taken >= *limit) return false;
        if (taken > 0) out.push_back('\n');
        out.append(line);
        ++taken;
        return true;
    });
    return out;
}

Status NotesInner::write(const std::string& name, std::string content) {
    auto slot = slot_for(name);
    std::lock_guard file_lock(slot->mutex);
    return write_under_slot(*slot, name, std::move(content));
}

Result<bool> NotesInner::write_if(const std::string& name, const std::string& expected,
                                  std::string content) {
    auto slot = slot_for(name);
    std::lock_guard file_lock(slot->mutex);
    if (read(name).value_or(std::string()) != expected) return false;
    if (auto st = write_under_slot(*slot, name, std::move(content)); !st) return err(st.error());
    return true;
}

Status NotesInner::edit(const std::string& name, std::string_view old_text,
                        std::string_view new_text) {
    auto slot = existing_slot(name);
    if (!slot) return no_note_named(name);
    std::lock_guard file_lock(slot->mutex);
    std::string updated;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_notes.find(name);
        if (it == m_notes.end()) return no_note_named(name);
        const std::string& content = it->second;
        std::size_t pos = content.find(old_text);
        if (pos == std::string::npos)
            return err(std::string(texts::kTextNotFoundInNote) + name + "'");
        updated.reserve(content.size() - old_text.size() + new_text.size());
        updated.append(content, 0, pos);
        updated.append(new_text);
        updated.append(content, pos + old_text.size());
    }
    return write_under_slot(*slot, name, std::move(updated));
}

Result<std::string> NotesInner::create(std::optional<std::string> name,
                                       std::optional<std::string> content) {
    std::string body = content ? std::move(*content) : std::string();
    if (name) {
        std::string_view trimmed = trim_unicode_whitespace(*name);
        if (!trimmed.empty()) {
            std::string chosen(trimmed);
            if (auto st = write(chosen, std::move(body)); !st) return err(st.error());
            return chosen;
        }
    }
    for (;;) {
        std::string chosen;
        std::shared_ptr<FileSlot> slot;
        {
            std::lock_guard lock(m_mutex);
            std::optional<std::string> candidate;
            for_each_line(body, [&](std::string_view line) {
                std::size_t hashes = line.find_first_not_of('#');
                line.remove_prefix(hashes == std::string_view::npos ? line.size() : hashes);
                line = trim_unicode_whitespace(line);
                if (line.empty()) return true;
                candidate = std::string(first_scalars(line, 60));
                return false;
            });
            if (candidate && !m_notes.count(*candidate)) {
                chosen = std::move(*candidate);
            } else {
                for (unsigned n = 1;; ++n) {
                    chosen = "Note " + std::to_string(n);
                    if (!m_notes.count(chosen)) break;
                }
            }
            slot = slot_for_locked(chosen);
        }
        // The choice counts only if no other writer took the name before this note's file
        // lock was held; otherwise choose again.
        std::lock_guard file_lock(slot->mutex);
        {
            std::lock_guard lock(m_mutex);
            if (m_notes.count(chosen)) continue;
        }
        if (auto st = write_under_slot(*slot, chosen, std::move(body)); !st) return err(st.error());
        return chosen;
    }
}

Status NotesInner::delete_note(const std::string& name) {
    auto slot = existing_slot(name);
    if (!slot) return no_note_named(name);
    std::lock_guard file_lock(slot->mutex);
    {
        std::lock_guard lock(m_mutex);
        if (m_notes.erase(name) == 0) return no_note_named(name);
    }
    if (::unlink(slot->path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return err(std::string(texts::kDeleteNoteFile) + std::strerror(errno));
    return {};
}

std::vector<std::string> NotesInner::list() const {
    std::vector<std::string> names;
    {
        std::lock_guard lock(m_mutex);
        names.reserve(m_notes.size());
        for (const auto& [name, _] : m_notes)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Status
NotesInner::update(const std::string& name,
                   const std::function<std::string(const std::optional<std::string>&)>& change) {
    auto slot = slot_for(name);
    std::lock_guard file_lock(slot->mutex);
    std::string updated = change(read(name));
    return write_under_slot(*slot, name, std::move(updated));
}

Status NotesInner::append(const std::string& name, std::string_view text) {
    return update(name, [text](const std::optional<std::string>& old) {
        if (!old || old->empty()) return std::string(text);
        std::string out = *old;
        if (out.back() != '\n') out.push_back('\n');
        out.append(text);
        return out;
    });
}

} // namespace qv
