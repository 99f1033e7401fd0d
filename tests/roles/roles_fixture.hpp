#pragma once

#include <support/file_contents.hpp>
#include <support/scoped_env.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qv::test {

// A scratch home folder with HOME pointing at it; roles live in roles().
class RolesHome : public ::testing::Test {
protected:
    std::filesystem::path home() const { return m_dir.path(); }
    std::filesystem::path roles() const { return m_dir.path() / ".quorvane" / "roles"; }

private:
    TempDir m_dir;
    ScopedEnv m_home{"HOME", m_dir.path().string()};
    ScopedEnv m_profile{"USERPROFILE", std::nullopt};
};

} // namespace qv::test
