#pragma once

#include <support/file_contents.hpp>
#include <support/scoped_env.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qv::test {

namespace fs = std::filesystem;

// A scratch home folder; HOME points at it for the test's lifetime.
class SkillsHome : public ::testing::Test {
protected:
    fs::path home() const { return m_dir.path() / "home"; }
    fs::path outside() const { return m_dir.path() / "outside"; }
    void SetUp() override {
        fs::create_directories(home());
        fs::create_directories(outside());
    }
    // A fresh stream for the notices of one call; notices() gives what it received.
    std::ostream& sink() {
        m_notices.str("");
        return m_notices;
    }
    std::string notices() const { return m_notices.str(); }
    void make(std::initializer_list<const char*> folders) {
        for (const char* f : folders)
            fs::create_directories(home() / f);
    }
    // A character device for links to aim at. As root a faulty write through a link replaces
    // the device it names, so root gets a null device node of its own outside the home folder;
    // anyone else may use /dev/null, whose folder they cannot change.
    fs::path char_device() const {
        if (::geteuid() != 0) return "/dev/null";
        const fs::path node = outside() / "null";
        if (!fs::exists(fs::symlink_status(node)))
            ::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3));
        return node;
    }

private:
    std::ostringstream m_notices;
    TempDir m_dir;
    ScopedEnv m_home{"HOME", (m_dir.path() / "home").string()};
    ScopedEnv m_profile{"USERPROFILE", std::nullopt};
};

} // namespace qv::test
