/*
 * Finds the data folder and wraps durable file replacement with each kind of file's own error
 * texts. durable_write and durable_write_json first create the target's folder, then call
 * replace_file; a failure's prefix depends on which step failed. read_json_file sorts what a read
 * finds into a StoredJson state, and moves a file aside only when it was read whole and failed to
 * parse.
 */
#include <workspace/data_dir.hpp>

#include <core/durable_file.hpp>
#include <core/home.hpp>
#include <core/read_file.hpp>
#include <workspace/texts.hpp>

#include <cerrno>
#include <cstring>
#include <string>

namespace qv {

// The note texts leave the serialize prefix empty, so a serialize failure through them carries
// only the exception's text.
const DurableWriteTexts kNoteWriteTexts{texts::kNoteFallbackName, texts::kCreateNotesDir,
                                        texts::kWriteTempNote, texts::kRenameNoteIntoPlace, ""};
const DurableWriteTexts kPreferencesWriteTexts{
    texts::kPreferencesFallbackName, texts::kCreatePreferencesDir, texts::kWriteTempPreferences,
    texts::kRenamePreferencesIntoPlace, texts::kSerializePreferences};
const DurableWriteTexts kWorkspaceWriteTexts{
    texts::kWorkspaceFallbackName, texts::kCreateWorkspaceDir, texts::kWriteTempWorkspace,
    texts::kRenameWorkspaceIntoPlace, texts::kSerializeWorkspace};

namespace {

// Joins the prefix with the system's text for the errno code.
Error prefixed(std::string_view prefix, int code) {
    return err(std::string(prefix) + std::strerror(code));
}

Status create_folder_of(const std::filesystem::path& target, const DurableWriteTexts& texts) {
    const auto folder = target.parent_path();
    // A bare file name has no parent folder, so there is nothing to create.
    if (folder.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return err(std::string(texts.create_prefix) + ec.message());
    return {};
}

Status write_after_folder(const std::filesystem::path& target, std::string_view bytes,
                          const DurableWriteTexts& texts) {
    DurableFileOptions options;
    options.fallback_name = texts.fallback_name;
    const auto failed = replace_file(target, bytes, options);
    if (!failed) return {};
    // Only a failure at the rename step takes the rename prefix; a failure at any other step is
    // reported with the write prefix.
    return prefixed(failed->step == DurableWriteFailure::Step::Rename ? texts.rename_prefix
                                                                      : texts.write_prefix,
                    failed->code);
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
    // The folder is created before serializing, so a failed serialization can still leave a newly
    // created folder behind.
    if (auto st = create_folder_of(target, texts); !st) return st;
    std::string text;
    try {
        text = to_file_form(value);
    } catch (const std::exception& e) {
        return err(std::string(texts.serialize_prefix) + e.what());
    }
    return write_after_folder(target, text, texts);
}

StoredJson read_json_file(const std::filesystem::path& file, std::string_view then,
                          std::string_view otherwise, FinalLink links) {
    using State = StoredJson::State;
    // The read is capped at kMaxReadFileBytes; `links` decides whether a link at the file's own
    // name is followed.
    FileText text = read_file_text(file, kMaxReadFileBytes, links);
    // A folder under the name holds nothing of the user's that a write could replace.
    if (text.outcome == FileText::Outcome::Missing || text.code == EISDIR) return {};
    if (text.outcome == FileText::Outcome::Read) {
        // A byte-order mark is accepted, or the next save would replace the user's file.
        json value = parse_json(text.text);
        if (!value.is_discarded()) return {State::Value, std::move(value), {}};
    }
    // Descriptors used up, no memory, an I/O error: the file may be fine, and moving it aside
    // would let the next save put defaults in its place.
    if (!text.read_whole) return {State::Failed, json(), std::move(text.error)};
    // When the damaged file is moved aside the result is Absent; otherwise it still sits at its
    // name, and KeptInPlace tells callers not to write over it.
    if (keep_unreadable_aside(file, then, otherwise)) return {};
    return {State::KeptInPlace, json(), {}};
}

} // namespace qv
