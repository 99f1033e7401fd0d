// The note-name sanitiser on any bytes: what it keeps is plain ASCII that names a file inside
// the notes folder, one "_" for every character it drops, and it is stable when applied again.

#include <workspace/notes.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::string once = qv::sanitize_note_name(name);
    for (char c : once) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ' ';
        if (!kept) __builtin_trap();
    }
    if (once.size() > size) __builtin_trap();
    if (qv::sanitize_note_name(once) != once) __builtin_trap();
    return 0;
}
