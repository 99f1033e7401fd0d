#pragma once

// Files that stand where one of the program's files belongs but can be no such file: the
// damage a user, a crash or another program leaves.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::test {

enum class Unfit {
    Fifo,
    Huge, // 200 MiB, sparse: beyond every read's size cap, and no disk used
    Folder,
    Garbage,      // bytes that are not UTF-8
    LinkToDevice, // a link to /dev/zero, which never ends
    LinkLoop,     // a link to itself
};

struct UnfitCase {
    const char* what;
    Unfit kind;
    const char* why; // the system's text for it, as a read reports it
};

inline constexpr UnfitCase kUnfitCases[] = {
    {"a FIFO", Unfit::Fifo, "not a regular file"},
    {"a 200 MiB file", Unfit::Huge, "File too large"},
    {"a folder", Unfit::Folder, "Is a directory"},
    {"garbage", Unfit::Garbage, "stream did not contain valid UTF-8"},
    {"a link to a device", Unfit::LinkToDevice, "not a regular file"},
    {"a link to itself", Unfit::LinkLoop, "Too many levels of symbolic links"},
};

inline constexpr char kGarbage[] = "{\"id\":\"\xff\xfe\x00 garbage";

inline void plant(const std::filesystem::path& p, Unfit kind) {
    namespace fs = std::filesystem;
    fs::create_directories(p.parent_path());
    bool done = true;
    switch (kind) {
    case Unfit::Fifo:
        done = ::mkfifo(p.c_str(), 0600) == 0;
        break;
    case Unfit::Huge:
        std::ofstream(p, std::ios::binary) << "{";
        done = ::truncate(p.c_str(), off_t{200} << 20) == 0;
        break;
    case Unfit::Folder:
        fs::create_directory(p);
        break;
    case Unfit::Garbage:
        std::ofstream(p, std::ios::binary) << std::string(kGarbage, sizeof kGarbage - 1);
        break;
    case Unfit::LinkToDevice:
        fs::create_symlink("/dev/zero", p);
        break;
    case Unfit::LinkLoop:
        fs::create_symlink(p.filename(), p);
        break;
    }
    if (!done) throw std::runtime_error("cannot plant " + p.string());
}

// What stands at `p`, without following a link or reading more than a small file: the same
// text before and after means it was left as it was (or moved whole).
inline std::string what_stands_at(const std::filesystem::path& p) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (fs::is_symlink(st)) return "link to " + fs::read_symlink(p, ec).string();
    if (fs::is_fifo(st)) return "FIFO";
    if (fs::is_directory(st)) return "folder";
    if (!fs::is_regular_file(st)) return "nothing";
    const auto size = fs::file_size(p, ec);
    std::string out = "file of " + std::to_string(size) + " bytes";
    if (size <= 4096) {
        std::ifstream in(p, std::ios::binary);
        out += ": " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// The file that `file` was moved to by the rule "<stem>-unreadable-<time>[-n]<ext>"; empty
// when there is none.
inline std::filesystem::path set_aside_copy(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    const std::string prefix = file.stem().string() + "-unreadable-";
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && it->path().extension() == file.extension())
            return it->path();
    }
    return {};
}

} // namespace qv::test
