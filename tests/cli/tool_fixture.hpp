#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace qv::test {

// The real tool, built beside the desktop program.
inline const std::string kTool = std::string(QV_BINARY_DIR) + "/quorvane";

// A text of tests/fixtures/cli, byte for byte.
inline std::string cli_fixture(const std::string& name) {
    std::ifstream f(std::string(QV_FIXTURES_DIR) + "/cli/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace qv::test
