#include <workspace/notes.hpp>

#include <core/durable_file.hpp>
#include <core/read_file.hpp>
#include <core/unicode.hpp>
#include <core/utf8.hpp>
#include <workspace/data_dir.hpp>
#include <workspace/texts.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace qv {

// One note's file and the lock that serialises every file step and read-change-write of it.
struct NotesInner::FileSlot {
    explicit FileSlot(std::filesystem::path p) : path(std::move(p)) {}
    std::mutex mutex;
    const std::filesystem::path path;
    // Set, under the lock, once the name has moved to another slot: a writer that waited for
    // this one takes the name's current slot instead.
    bool retired = false;
};

namespace {

namespace fs = std::filesystem;

// A file name must leave room for a writer's temporary name beside it (26 bytes more at most)
// and a "-<n>" suffix within the 255 bytes of a file name. Longer names keep their file
// through the record of names.
constexpr std::size_t kMaxFileStemBytes = 150;

bool kept_in_file_name(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ' ';
}

std::string file_stem_for(const std::string& name) {
    std::string sanitized = sanitize_note_name(name);
    std::string_view stem = trim_unicode_whitespace(sanitized);
    if (stem.size() > kMaxFileStemBytes)
        stem = trim_unicode_whitespace(stem.substr(0, kMaxFileStemBytes));
    return stem.empty() ? std::string("note") : std::string(stem);
}

// Two file names that differ only in letter case are one file where the file system ignores
// case; file names of new notes are ASCII, so ASCII folding is enough to keep them apart.
std::string folded(std::string_view file_name) {
    std::string out(file_name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Names reach other terminals through lists and errors; a control character in one would act
// on their screens.
Status check_new_name(std::string_view name) {
    if (!is_valid_utf8(name)) return err(texts::kInvalidNoteNameUtf8);
    for (std::size_t i = 0; i < name.size();)
        if (is_control(next_scalar(name, i))) return err(texts::kInvalidNoteNameControl);
    return {};
}

// A name taken from a note's text: control characters become spaces, the rest stays.
std::string without_controls(std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const std::size_t start = i;
        if (is_control(next_scalar(valid, i)))
            out.push_back(' ');
        else
            out.append(valid, start, i - start);
    }
    return out;
}

bool exists_on_disk(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The name a file holds: the record's, else its stem.
std::string holder_of(const fs::path& file, const NoteNameRecord::Entries& entries) {
    auto it = entries.find(file.filename().native());
    return it != entries.end() ? it->second : file.stem().native();
}

// Records `name` for `file`, or drops the entry when the file bears the name itself.
void set_holder(const fs::path& file, const std::string& name, NoteNameRecord::Entries& entries) {
    if (file.stem().native() == name)
        entries.erase(file.filename().native());
    else
        entries[file.filename().native()] = name;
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

// A write without an expected text always writes when it does not fail.
Status just_written(const Result<bool>& r) {
    if (!r) return r.failure();
    return {};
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

std::shared_ptr<NotesInner> NotesInner::load(std::filesystem::path folder, StepHook at_step) {
    std::shared_ptr<NotesInner> store(new NotesInner(std::move(folder), std::move(at_step)));
    // Writers killed mid-write leave their temporary files behind; nothing else removes them.
    remove_stale_temp_files(store->m_folder);
    std::error_code ec;
    if (!fs::is_directory(store->m_folder, ec)) return store;
    bool scanned = false;
    const Status st = store->m_record.update_if_present([&](NoteNameRecord::Entries& entries) {
        store->scan_locked(entries);
        scanned = true;
        return Status{};
    });
    if (!st)
        std::fprintf(stderr, "quorvane: %s: %s; notes load under their file names\n",
                     (store->m_folder / texts::kNoteNamesFile).c_str(), st.error().c_str());
    if (!scanned) {
        NoteNameRecord::Entries none;
        store->scan_locked(none);
    }
    return store;
}

void NotesInner::scan_locked(NoteNameRecord::Entries& entries) {
    struct Found {
        fs::path file;
        std::string name;
        std::string content;
    };
    std::vector<Found> recorded, by_stem;
    std::error_code ec;
    fs::directory_iterator it(m_folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto& file = it->path();
        const std::string file_name = file.filename().native();
        if (file.extension().native() != ".md") continue;
        // Whatever stands under this name (a note, a folder, a file of another encoding) is
        // never overwritten by a note that merely sanitises to it.
        m_taken_files.insert(folded(file_name));
        // A file that gives no note (not UTF-8, beyond the size cap, a FIFO, ...) is the
        // user's: it is logged and stays where it is. Moved aside it would still be a ".md"
        // file, found again at every start; in place, no note is written over it.
        std::string stem = file.stem().native();
        if (!is_valid_utf8(stem)) {
            log_unreadable(file, texts::kNoteFileNameNotUtf8, texts::kNoteFileLeftAsItIs);
            continue;
        }
        // A recorded file that cannot be read now keeps its entry for when it can.
        FileText content = read_file_text(file);
        if (content.outcome == FileText::Outcome::Missing) continue; // gone since the listing
        if (content.outcome != FileText::Outcome::Read) {
            log_unreadable(file, content.error, texts::kNoteFileLeftAsItIs);
            continue;
        }
        auto named = entries.find(file_name);
        if (named != entries.end())
            recorded.push_back({file, named->second, std::move(content.text)});
        else
            by_stem.push_back({file, std::move(stem), std::move(content.text)});
    }
    // An entry whose file is gone names no note, and would give its name to the next file of
    // that name: one written by another name, or put there by hand.
    for (auto e = entries.begin(); e != entries.end();)
        e = exists_on_disk(m_folder / e->first) ? std::next(e) : entries.erase(e);

    std::unordered_set<std::string> claimed;
    for (const auto* group : {&recorded, &by_stem})
        for (const auto& found : *group)
            claimed.insert(found.name);
    const auto by_file = [](const Found& a, const Found& b) { return a.file < b.file; };
    std::sort(recorded.begin(), recorded.end(), by_file);
    std::sort(by_stem.begin(), by_stem.end(), by_file);
    // A recorded name comes before a file that merely bears it (one put there by hand); the
    // second file under a name stays reachable under a name of its own.
    for (auto* group : {&recorded, &by_stem}) {
        for (auto& found : *group) {
            if (m_notes.count(found.name)) {
                std::string fresh;
                for (unsigned n = 2;; ++n) {
                    fresh = found.name + " (" + std::to_string(n) + ")";
                    if (!m_notes.count(fresh) && !claimed.count(fresh)) break;
                }
                std::fprintf(stderr,
                             "quorvane: %s holds a second note named \"%s\"; it loads as \"%s\"\n",
                             found.file.c_str(), found.name.c_str(), fresh.c_str());
                claimed.insert(fresh);
                found.name = std::move(fresh);
                set_holder(found.file, found.name, entries);
            }
            // The note keeps the file it came from, whether or not its name sanitises to it.
            m_slots[found.name] = std::make_shared<FileSlot>(found.file);
            m_notes[found.name] = std::move(found.content);
        }
    }
}

std::string NotesInner::free_file_name_locked(const std::string& name) const {
    const std::string stem = file_stem_for(name);
    std::string file = stem + ".md";
    // Not over a file put there since the start either (by hand, or by another program).
    for (unsigned n = 2; m_taken_files.count(folded(file)) || exists_on_disk(m_folder / file); ++n)
        file = stem + "-" + std::to_string(n) + ".md";
    return file;
}

Result<std::shared_ptr<NotesInner::FileSlot>> NotesInner::slot_for_locked(const std::string& name) {
    if (auto it = m_slots.find(name); it != m_slots.end()) return it->second;
    // Only a name that comes into being is checked: one loaded from a file written by hand
    // stays reachable, whatever it holds.
    if (auto st = check_new_name(name); !st) return err(st.error());
    std::string file = free_file_name_locked(name);
    m_taken_files.insert(folded(file));
    auto slot = std::make_shared<FileSlot>(m_folder / file);
    m_slots.emplace(name, slot);
    return slot;
}

std::filesystem::path NotesInner::note_path(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    if (auto it = m_slots.find(name); it != m_slots.end()) return it->second->path;
    return m_folder / free_file_name_locked(name);
}

Result<NotesInner::HeldSlot> NotesInner::hold_slot(const std::string& name) {
    for (;;) {
        std::shared_ptr<FileSlot> slot;
        {
            std::lock_guard lock(m_mutex);
            auto made = slot_for_locked(name);
            if (!made) return err(made.error());
            slot = std::move(*made);
        }
        std::unique_lock lock(slot->mutex);
        if (!slot->retired) return HeldSlot{std::move(slot), std::move(lock)};
    }
}

NotesInner::HeldSlot NotesInner::hold_existing_slot(const std::string& name) {
    for (;;) {
        std::shared_ptr<FileSlot> slot;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_slots.find(name);
            if (it == m_slots.end()) return {};
            slot = it->second;
        }
        std::unique_lock lock(slot->mutex);
        if (!slot->retired) return HeldSlot{std::move(slot), std::move(lock)};
    }
}

void NotesInner::move_to_new_slot(HeldSlot& held, const std::string& name) {
    std::shared_ptr<FileSlot> fresh;
    {
        std::lock_guard lock(m_mutex);
        const std::string file = free_file_name_locked(name);
        m_taken_files.insert(folded(file));
        fresh = std::make_shared<FileSlot>(m_folder / file);
    }
    std::unique_lock fresh_lock(fresh->mutex);
    {
        std::lock_guard lock(m_mutex);
        m_slots[name] = fresh;
    }
    std::fprintf(stderr, "quorvane: %s holds another note now; \"%s\" moves to %s\n",
                 held.slot->path.c_str(), name.c_str(), fresh->path.c_str());
    held.slot->retired = true;
    held = HeldSlot{std::move(fresh), std::move(fresh_lock)};
}

Result<bool> NotesInner::change_under_slot(HeldSlot& held, const std::string& name,
                                           const FileChange& change, std::string content) {
    // What the file held when the change left it: none when it was missing.
    std::optional<std::optional<std::string>> left;
    std::optional<Error> refused;
    Status written = m_record.update(
        [&](NoteNameRecord::Entries& entries) -> Status {
            // Another store may have given this file to another note since (after removing
            // ours): that note stays, and this one moves to a file of its own.
            while (holder_of(held.slot->path, entries) != name && exists_on_disk(held.slot->path))
                move_to_new_slot(held, name);
            // Changed from the file, not from this store's copy: another program on the same
            // folder, or an editor, may have written it since. Every store of the folder writes
            // under this lock, so nothing changes it between the look and the write.
            if (change) {
                FileText now = read_file_text(held.slot->path);
                if (now.outcome == FileText::Outcome::Failed) return err(now.error);
                std::optional<std::string> file_text;
                if (now.outcome == FileText::Outcome::Read) file_text = std::move(now.text);
                auto made = change(file_text);
                if (!made || !*made) {
                    if (!made) refused = made.failure();
                    left = std::move(file_text);
                    return {};
                }
                content = std::move(**made);
            }
            // Recorded before the file is written, and a stale entry dropped before: a kill
            // in between leaves an entry without a file, which names no note.
            set_holder(held.slot->path, name, entries);
            return {};
        },
        [&]() -> Status {
            if (left) return {};
            at_step("record");
            if (auto st = durable_write(held.slot->path, content, kNoteWriteTexts); !st) return st;
            at_step("file");
            return {};
        });
    if (!written) return written.failure();
    std::lock_guard lock(m_mutex);
    if (left) {
        // This store now reads what the file holds, so the caller sees the other change.
        if (*left)
            m_notes[name] = std::move(**left);
        else
            m_notes.erase(name);
        if (refused) return *refused;
        return false;
    }
    m_notes[name] = std::move(content);
    return true;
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
    // Each line keeps its own ending, so that pages read one after another put together are
    // the note byte for byte: a page joined by bare line feeds lost the one after its last
    // line, and every carriage return.
    const std::string& content = it->second;
    std::size_t from = content.size(), to = content.size();
    std::uint64_t number = 0, taken = 0;
    for_each_line(content, [&](std::string_view line) {
        ++number;
        if (number < first) return true;
        if (limit && taken >= *limit) return false;
        const std::size_t at = static_cast<std::size_t>(line.data() - content.data());
        if (taken == 0) from = at;
        const std::size_t lf = content.find('\n', at + line.size());
        to = lf == std::string::npos ? content.size() : lf + 1;
        ++taken;
        return true;
    });
    return taken == 0 ? std::string() : content.substr(from, to - from);
}

Status NotesInner::write(const std::string& name, std::string content) {
    auto held = hold_slot(name);
    if (!held) return err(held.error());
    return just_written(change_under_slot(*held, name, {}, std::move(content)));
}

Result<bool> NotesInner::write_if(const std::string& name, const std::string& expected,
                                  std::string content) {
    auto held = hold_slot(name);
    if (!held) return err(held.error());
    return change_under_slot(
        *held, name,
        [&](const std::optional<std::string>& now) -> Result<std::optional<std::string>> {
            if (now.value_or(std::string()) != expected) return std::optional<std::string>();
            return std::optional<std::string>(std::move(content));
        });
}

Status NotesInner::edit(const std::string& name, std::string_view old_text,
                        std::string_view new_text) {
    HeldSlot held = hold_existing_slot(name);
    if (!held) return no_note_named(name);
    return just_written(change_under_slot(
        held, name,
        [&](const std::optional<std::string>& now) -> Result<std::optional<std::string>> {
            // Another program removed the note since this store loaded it.
            if (!now) return no_note_named(name);
            const std::size_t pos = now->find(old_text);
            if (pos == std::string::npos)
                return err(std::string(texts::kTextNotFoundInNote) + name + "'");
            std::string updated;
            updated.reserve(now->size() - old_text.size() + new_text.size());
            updated.append(*now, 0, pos);
            updated.append(new_text);
            updated.append(*now, pos + old_text.size());
            return std::optional<std::string>(std::move(updated));
        }));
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
                const std::string shown = without_controls(line);
                line = trim_unicode_whitespace(shown);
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
            auto made = slot_for_locked(chosen);
            if (!made) return err(made.error());
            slot = std::move(*made);
        }
        // The choice counts only if no other writer took the name before this note's file
        // lock was held; otherwise choose again.
        HeldSlot held{slot, std::unique_lock(slot->mutex)};
        if (slot->retired) continue;
        {
            std::lock_guard lock(m_mutex);
            if (m_notes.count(chosen)) continue;
        }
        if (auto st = change_under_slot(held, chosen, {}, std::move(body)); !st)
            return st.failure();
        return chosen;
    }
}

Status NotesInner::delete_note(const std::string& name) {
    HeldSlot held = hold_existing_slot(name);
    if (!held) return no_note_named(name);
    {
        std::lock_guard lock(m_mutex);
        if (m_notes.erase(name) == 0) return no_note_named(name);
    }
    const fs::path& path = held.slot->path;
    return m_record.update(
        [&](NoteNameRecord::Entries& entries) -> Status {
            // Another store's note took the file since: it is not this note's to remove.
            if (holder_of(path, entries) != name && exists_on_disk(path)) return {};
            // The file goes before its entry: a kill in between leaves an entry without a
            // file, which names no note; the other way round the file would come back under
            // its stem.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
                return err(std::string(texts::kDeleteNoteFile) + std::strerror(errno));
            at_step("file");
            entries.erase(path.filename().native());
            return {};
        },
        [&]() -> Status {
            at_step("record");
            return {};
        });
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
    auto held = hold_slot(name);
    if (!held) return err(held.error());
    return just_written(change_under_slot(
        *held, name,
        [&](const std::optional<std::string>& now) -> Result<std::optional<std::string>> {
            return std::optional<std::string>(change(now));
        }));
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
