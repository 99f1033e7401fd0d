#include <workspace/data_dir.hpp>

#include <core/home.hpp>
#include <core/utf8.hpp>
#include <workspace/texts.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

const DurableWriteTexts kNoteWriteTexts{texts::kNoteFallbackName, texts::kCreateNotesDir,
                                        texts::kWriteTempNote, texts::kRenameNoteIntoPlace, ""};
const DurableWriteTexts kPreferencesWriteTexts{
    texts::kPreferencesFallbackName, texts::kCreatePreferencesDir, texts::kWriteTempPreferences,
    texts::kRenamePreferencesIntoPlace, texts::kSerializePreferences};
const DurableWriteTexts kWorkspaceWriteTexts{
    texts::kWorkspaceFallbackName, texts::kCreateWorkspaceDir, texts::kWriteTempWorkspace,
    texts::kRenameWorkspaceIntoPlace, texts::kSerializeWorkspace};

namespace {

Error prefixed(std::string_view prefix, int code) {
    return err(std::string(prefix) + std::strerror(code));
}

Status create_folder_of(const std::filesystem::path& target, const DurableWriteTexts& texts) {
    const auto folder = target.parent_path();
    if (folder.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return err(std::string(texts.create_prefix) + ec.message());
    return {};
}

// Writes everything and flushes it to the disk; a short write is retried, EINTR too.
int write_all_synced(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Without this the rename can reach the disk before the data, and a power cut leaves an
    // empty or partial target instead of its old content.
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

Status write_after_folder(const std::filesystem::path& target, std::string_view bytes,
                          const DurableWriteTexts& texts) {
    std::string name = target.has_filename() ? to_valid_utf8(target.filename().native())
                                             : std::string(texts.fallback_name);
    std::string temp_name = "." + name + ".tmp-" + std::to_string(::getpid());
    const auto folder = target.parent_path();
    const std::filesystem::path temp =
        folder.empty() ? std::filesystem::path(temp_name) : folder / temp_name;

    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return prefixed(texts.write_prefix, errno);
    int code = write_all_synced(fd, bytes);
    if (::close(fd) != 0 && code == 0 && errno != EINTR) code = errno;
    if (code != 0) return prefixed(texts.write_prefix, code);

    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int rename_code = errno;
        ::unlink(temp.c_str());
        return prefixed(texts.rename_prefix, rename_code);
    }
    return {};
}

} // namespace

Result<std::filesystem::path> data_dir() {
    auto home = home_dir();
    if (!home) return err(home.error());
    return *home / ".quorvane";
}

Status durable_write(const std::filesystem::path& target, std::string_view bytes,
                     const DurableWriteTexts& texts) {
    if (auto st = create_folder_of(target, texts); !st) return st;
    return write_after_folder(target, bytes, texts);
}

Status durable_write_json(const std::filesystem::path& target, const json& value,
                          const DurableWriteTexts& texts) {
    if (auto st = create_folder_of(target, texts); !st) return st;
    std::string text;
    try {
        text = to_file_form(value);
    } catch (const std::exception& e) {
        return err(std::string(texts.serialize_prefix) + e.what());
    }
    return write_after_folder(target, text, texts);
}

} // namespace qv
