#include <update/release.hpp>

#include <update/files.hpp>
#include <update/minisign.hpp>
#include <update/platform.hpp>
#include <update/recovery.hpp>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

namespace qv::update {
namespace {

namespace fs = std::filesystem;

struct Staged {
    fs::path target;
    fs::path temp;
    fs::path backup; // a second name for the old file while the swap runs
    Digest digest;   // of `temp` as written from the verified archive
};

std::string archive_error(struct archive* a) {
    const char* e = archive_error_string(a);
    return e ? e : "";
}

// One pass over the archive's members; `member` sees each (false stops with its error).
class ArchiveReader {
public:
    explicit ArchiveReader(const fs::path& path) : m_a(archive_read_new()) {
        archive_read_support_filter_all(m_a);
        archive_read_support_format_tar(m_a);
        m_open = archive_read_open_filename(m_a, path.c_str(), 1 << 16) == ARCHIVE_OK;
    }
    ~ArchiveReader() { archive_read_free(m_a); }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    template <class Member> Status each(Member member) {
        if (!m_open) return err("the release is not a readable archive: " + archive_error(m_a));
        struct archive_entry* entry;
        int rc;
        while ((rc = archive_read_next_header(m_a, &entry)) == ARCHIVE_OK) {
            std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
            while (name.rfind("./", 0) == 0)
                name.erase(0, 2);
            if (archive_entry_filetype(entry) == AE_IFDIR && (name.empty() || name == "."))
                continue;
            if (Status s = member(name, entry); !s) return s;
        }
        if (rc != ARCHIVE_EOF) return err("the release archive is damaged: " + archive_error(m_a));
        return {};
    }
    struct archive* get() {
        return m_a;
    }

private:
    struct archive* m_a;
    bool m_open = false;
};

// Checks every member before anything is written: only the program and the tool, as plain
// files, once each, within the size cap by what they declare.
Status check_members(const fs::path& archive_path, const fs::path& program,
                     const Options& options) {
    const std::string program_name = program.filename().string();
    std::set<std::string> seen;
    std::uint64_t declared = 0;
    ArchiveReader reader(archive_path);
    Status s = reader.each([&](const std::string& name, struct archive_entry* entry) -> Status {
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) ||
            (name != program_name && name != kToolName))
            return err("the release holds an unexpected entry: " + name);
        if (!seen.insert(name).second) return err("the release holds " + name + " twice");
        // A sparse member declares more than its data blocks hold; the file gets that size.
        la_int64_t size = archive_entry_size(entry);
        if (size <= 0) return err("the release's " + name + " is empty");
        declared += static_cast<std::uint64_t>(size);
        if (declared > options.max_release_bytes)
            return err("the release unpacks to more than " +
                       std::to_string(options.max_release_bytes) + " bytes");
        return {};
    });
    if (!s) return s;
    if (!seen.count(program_name)) return err("the release does not contain " + program_name);
    return {};
}

// Writes each (already checked) archive member into a temporary file in `folder`.
Status stage(const fs::path& archive_path, const fs::path& folder, const Options& options,
             std::vector<Staged>& staged) {
    const long pid = static_cast<long>(::getpid());
    std::uint64_t total = 0;
    ArchiveReader reader(archive_path);
    return reader.each([&](const std::string& name, struct archive_entry* entry) -> Status {
        Staged s;
        s.target = folder / name;
        auto tmp = temp_in(folder, staged_template(name, pid));
        if (!tmp) return err(tmp.error());
        auto [fd, path] = *tmp;
        s.temp = path;
        staged.push_back(s);
        // The replaced file keeps its mode, a new one gets the archive's made executable;
        // never writable by group or others, never set-id.
        struct stat st;
        mode_t mode = (archive_entry_perm(entry) & 0755) | 0500;
        if (::stat(s.target.c_str(), &st) == 0) mode = st.st_mode & 0755;
        const auto declared = static_cast<std::uint64_t>(archive_entry_size(entry));
        const void* buf;
        std::size_t len;
        la_int64_t offset;
        bool ok = true;
        int r;
        while ((r = archive_read_data_block(reader.get(), &buf, &len, &offset)) == ARCHIVE_OK) {
            total += len;
            if (total > options.max_release_bytes || offset < 0 ||
                static_cast<std::uint64_t>(offset) + len > declared) {
                ::close(fd);
                return err("the release unpacks to more than " +
                           std::to_string(options.max_release_bytes) + " bytes");
            }
            // Sparse members come with offsets; write where they say.
            if (::lseek(fd, offset, SEEK_SET) < 0 ||
                !wrote_all(fd, static_cast<const char*>(buf), len)) {
                ok = false;
                break;
            }
        }
        if (r != ARCHIVE_EOF) {
            ::close(fd);
            return err("the release archive is damaged: " + archive_error(reader.get()));
        }
        ok = ok && ::ftruncate(fd, static_cast<off_t>(declared)) == 0;
        const bool program = ok && is_platform_program(fd);
        ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
        int close_rc = ::close(fd);
        if (!ok || close_rc != 0) return err(errno_text("cannot write", path));
        if (!program)
            return err("the release's " + name + " is not a program for " + platform_key());
        // Recorded, so that a start finishing an interrupted install renames in only this.
        auto digest = digest_of(path);
        if (!digest) return err(digest.error());
        staged.back().digest = std::move(*digest);
        return {};
    });
}

// Renames every staged file over its target. Before the first rename a durable record names
// them all, so a kill or a power cut midway is finished at the next start; a failed rename
// here gives the replaced targets their old files back. `kept` is set when files the record
// names had to stay for the next start.
Status swap_in(const fs::path& folder, std::vector<Staged>& staged, const Options& options,
               bool& kept) {
    const long pid = static_cast<long>(::getpid());
    auto step = [&](int k) {
        if (options.install_step) options.install_step(k);
    };
    // Held until the swap is done or undone: a start meanwhile waits rather than finishing or
    // undoing this install from its record.
    auto lock = FolderLock::take(folder);
    if (!lock) return err(lock.error());
    InstallRecord record{pid, {}, false, process_start(pid)};
    for (auto& s : staged) {
        RecordEntry e{s.target.filename().string(), s.temp.filename().string(), {}, s.digest};
        if (fs::exists(fs::symlink_status(s.target))) {
            for (unsigned i = 0;; ++i) {
                s.backup = folder / backup_name(e.target, pid, i);
                if (::link(s.target.c_str(), s.backup.c_str()) == 0) break;
                if (errno != EEXIST || i > 100) {
                    s.backup.clear();
                    return err(errno_text("cannot keep the old", s.target));
                }
            }
            e.backup = s.backup.filename().string();
        }
        record.entries.push_back(std::move(e));
    }
    step(0);
    if (Status w = write_record(folder, record); !w) return w;
    for (std::size_t i = 0; i < staged.size(); ++i) {
        step(static_cast<int>(i) + 1);
        if (::rename(staged[i].temp.c_str(), staged[i].target.c_str()) == 0) continue;
        std::string e = errno_text("cannot replace", staged[i].target);
        if (Status undo = undo_install(folder, record, step); !undo) {
            kept = true;
            return err(e + "; " + undo.error() + "; the next start puts the old program back");
        }
        return err(e);
    }
    step(static_cast<int>(staged.size()) + 1);
    sync_folder(folder);
    // Every file is in: a record left behind is only removed by the next start.
    (void)remove_record(folder);
    return {};
}

} // namespace

std::optional<std::string> comment_field(std::string_view comment, std::string_view key) {
    for (;;) {
        auto tab = comment.find('\t');
        std::string_view field = comment.substr(0, tab);
        if (field.size() > key.size() && field.substr(0, key.size()) == key &&
            field[key.size()] == ':')
            return std::string(field.substr(key.size() + 1));
        if (tab == std::string_view::npos) return std::nullopt;
        comment.remove_prefix(tab + 1);
    }
}

Status install(const fs::path& archive, const Release& release, const std::string& pubkey,
               const fs::path& program, const Options& options) {
    std::vector<Staged> staged;
    bool kept = false;
    auto fail = [&](std::string text) -> Status {
        remove_quietly(archive);
        if (!kept)
            for (const auto& s : staged) {
                remove_quietly(s.temp);
                if (!s.backup.empty()) remove_quietly(s.backup);
            }
        return err(std::move(text));
    };
    auto key = minisign::parse_public_key(pubkey);
    if (!key) return fail("the configured public key is invalid");
    auto sig = minisign::parse_signature(release.signature);
    if (!sig) return fail("the release's " + sig.error());
    if (auto v = minisign::verify_file(*key, *sig, archive); !v) return fail(v.error());
    // The signed version, not the feed's word, decides: an old release signed long ago must
    // not come back as a newer one.
    auto signed_version = comment_field(sig->trusted_comment, "version");
    if (!signed_version) return fail("the release's signature names no version");
    if (signed_version->rfind('v', 0) == 0) signed_version->erase(0, 1);
    if (*signed_version != release.version)
        return fail("the release's signature is for version " + *signed_version + ", not " +
                    release.version);
    if (compare_versions(*signed_version, release.current_version).value_or(0) <= 0)
        return fail("the release's signed version " + *signed_version +
                    " is not newer than the running " + release.current_version);
    fs::path folder = program.parent_path();
    // The install's record keeps one file name a line, its fields split by tabs.
    if (program.filename().string().find_first_of("\t\n") != std::string::npos)
        return fail("cannot update a program whose file name holds a tab or a line break");
    if (auto c = check_members(archive, program, options); !c) return fail(c.error());
    if (auto st = stage(archive, folder, options, staged); !st) return fail(st.error());
    if (Status swapped = swap_in(folder, staged, options, kept); !swapped)
        return fail(swapped.error());
    remove_quietly(archive);
    for (const auto& s : staged)
        if (!s.backup.empty()) remove_quietly(s.backup);
    return {};
}

} // namespace qv::update
