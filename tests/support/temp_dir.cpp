/*
 * Creates a uniquely named folder under TMPDIR, or /tmp when TMPDIR is unset or not absolute, and
 * removes it with everything in it on destruction, ignoring every error.
 */
#include <support/temp_dir.hpp>

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace qv::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base == '/' ? base : "/tmp") + "/qvtest-XXXXXX";
    // mkdtemp rewrites the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore write bits so tests that made folders read-only still clean up.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_path, ec);
}

} // namespace qv::test
