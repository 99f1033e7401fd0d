#include <workspace/note_name_record.hpp>

#include <core/durable_file.hpp>
#include <core/json.hpp>
#include <core/read_file.hpp>
#include <workspace/data_dir.hpp>
#include <workspace/texts.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qv {

namespace {

namespace fs = std::filesystem;

// Held for one change of the record, against every other store of the folder.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() {
        if (m_fd >= 0) ::close(m_fd); // closing the last descriptor releases the flock
    }

    // On the folder itself: it is there whenever the record is, and nothing is added to it.
    Status take(const fs::path& folder) {
        m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0) return err(std::string(texts::kLockNoteNames) + std::strerror(errno));
        while (::flock(m_fd, LOCK_EX) != 0)
            if (errno != EINTR)
                return err(std::string(texts::kLockNoteNames) + std::strerror(errno));
        return {};
    }

private:
    int m_fd = -1;
};

struct ReadRecord {
    enum class State { Read, KeptInPlace, Failed } state = State::Read;
    NoteNameRecord::Entries entries;
    std::string error; // when Failed
};

// A record that is there but is no record (damaged, not an object, a FIFO, a link, a folder,
// one beyond the size cap) is kept aside and the notes go on without it; one that cannot be
// read just now is left as it is and the change waits for a later attempt, since its entries
// are other notes' names.
ReadRecord read_record(const fs::path& file) {
    using State = ReadRecord::State;
    ReadRecord out;
    const FileText text = read_file_text(file, kMaxReadFileBytes, FinalLink::Refuse);
    if (text.outcome == FileText::Outcome::Missing) return out;
    if (text.outcome == FileText::Outcome::Read) {
        const json value = parse_json(text.text);
        // A name that is not a string is no record of ours: written back without it, the
        // other entries would be all that is left of what someone put there.
        const auto all_names = [&] {
            return std::all_of(value.begin(), value.end(),
                               [](const json& name) { return name.is_string(); });
        };
        if (value.is_object() && all_names()) {
            for (const auto& [file_name, name] : value.items())
                out.entries[file_name] = name.get<std::string>();
            return out;
        }
    } else if (!text.unfit()) {
        out.state = State::Failed;
        out.error = texts::kReadNoteNames + text.error;
        return out;
    }
    if (!keep_unreadable_aside(file, "notes load under their file names",
                               "new note names are not recorded until it is repaired"))
        out.state = State::KeptInPlace;
    return out;
}

json entries_json(const NoteNameRecord::Entries& entries) {
    json out = json::object();
    for (const auto& [file_name, name] : entries)
        out[file_name] = name;
    return out;
}

} // namespace

NoteNameRecord::NoteNameRecord(fs::path folder) : m_folder(std::move(folder)) {}

Status NoteNameRecord::update(const std::function<Status(Entries&)>& change,
                              const std::function<Status()>& after) {
    std::lock_guard threads(m_mutex);
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    if (ec) return err(std::string(texts::kCreateNotesDir) + ec.message());
    FolderLock lock;
    if (auto st = lock.take(m_folder); !st) return st;

    const fs::path file = m_folder / texts::kNoteNamesFile;
    ReadRecord record = read_record(file);
    if (record.state == ReadRecord::State::Failed) return err(record.error);
    const Entries before = record.entries;
    if (auto st = change(record.entries); !st) return st;
    if (record.entries != before) {
        if (record.state == ReadRecord::State::KeptInPlace)
            return err(texts::kNoteNamesKeptInPlace);
        if (auto st = durable_write_json(file, entries_json(record.entries), kNoteWriteTexts); !st)
            return st;
    }
    return after ? after() : Status{};
}

Status NoteNameRecord::update_if_present(const std::function<Status(Entries&)>& change) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(m_folder / texts::kNoteNamesFile, ec))) return {};
    return update(change);
}

} // namespace qv
