#pragma once

#include <core/durable_file.hpp>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qv::test {

// Puts recording calls in place of a durable write's fsync and rename for its lifetime: each
// call is kept as "fsync <file>" or "rename <from> <to>" (file names only), then made for real.
class RecordingFileCalls {
public:
    RecordingFileCalls() {
        m_before = set_durable_file_calls({
            [this](int fd) {
                add("fsync " + name_of_fd(fd));
                return ::fsync(fd);
            },
            [this](const char* from, const char* to) {
                add("rename " + std::filesystem::path(from).filename().string() + " " +
                    std::filesystem::path(to).filename().string());
                return ::rename(from, to);
            },
        });
    }
    ~RecordingFileCalls() { set_durable_file_calls(std::move(m_before)); }
    RecordingFileCalls(const RecordingFileCalls&) = delete;
    RecordingFileCalls& operator=(const RecordingFileCalls&) = delete;

    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    static std::string name_of_fd(int fd) {
        char buf[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
        if (n <= 0) return "?";
        return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)))
            .filename()
            .string();
    }
    void add(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    DurableFileCalls m_before;
};

} // namespace qv::test
