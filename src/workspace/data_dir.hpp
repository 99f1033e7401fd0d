#pragma once

#include <core/json.hpp>
#include <core/read_file.hpp>
#include <core/result.hpp>

#include <filesystem>
#include <string_view>

namespace qv {

// The caller's texts for one kind of durable write.
struct DurableWriteTexts {
    std::string_view fallback_name;    // stands in for a target without a file name
    std::string_view create_prefix;    // the target's folder could not be created
    std::string_view write_prefix;     // the temporary file could not be written
    std::string_view rename_prefix;    // the temporary file could not take the target's place
    std::string_view serialize_prefix; // JSON value could not be turned into text (JSON only)
};

extern const DurableWriteTexts kNoteWriteTexts;
extern const DurableWriteTexts kPreferencesWriteTexts;
extern const DurableWriteTexts kWorkspaceWriteTexts;

// The data folder: the home folder joined with ".quorvane", or "no home directory".
// Reads the environment at every call; creates nothing.
Result<std::filesystem::path> data_dir();

// Replaces the target's content whole (replace_file): after any failure or crash the target
// holds either its old content or the complete new content. Creates the target's folder
// first; a link at the target is replaced, not followed.
Status durable_write(const std::filesystem::path& target, std::string_view bytes,
                     const DurableWriteTexts& texts);

// The same for a JSON value in the file form: the folder is created before the value is
// turned into text.
Status durable_write_json(const std::filesystem::path& target, const json& value,
                          const DurableWriteTexts& texts);

// What one of the program's own JSON files holds.
struct StoredJson {
    enum class State {
        Value,       // read and parsed
        Absent,      // no file, or a damaged one now kept aside
        KeptInPlace, // damaged and could not be moved: it must not be written over
        Failed,      // could not be read now; nothing was moved, it may read next time
    };
    State state = State::Absent;
    json value;        // when Value
    std::string error; // when Failed: the system's text
};

// Reads one of the program's JSON files. One that was read whole and does not parse is kept
// aside first (keep_unreadable_aside with `then` and `otherwise`), so that the next write
// cannot replace what the user had; one that could not be read is left where it is.
StoredJson read_json_file(const std::filesystem::path& file, std::string_view then,
                          std::string_view otherwise, FinalLink links = FinalLink::Follow);

} // namespace qv
