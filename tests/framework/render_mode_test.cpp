/*
 * Checks software_rendering, which takes an environment lookup and a device directory and reports
 * whether drawing must be done in software. The environment wins over the directory. A value of 1
 * in either software variable forces software. The GPU variable forces hardware at 1 and software
 * at 0. Any other value, such as yes, does not force hardware.
 */
#include <framework/render_mode.hpp>

#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(RenderMode, SoftwareWithoutAUsableRenderNodeOrWhenTheEnvironmentSaysSo) {
    test::TempDir dir;
    const fs::path none = dir.path() / "missing";
    const fs::path card_only = dir.path() / "card";
    fs::create_directories(card_only);
    // card0 alone is not a render node, so this directory counts as having none.
    std::ofstream(card_only / "card0").put('x');
    const fs::path render = dir.path() / "render";
    fs::create_directories(render);
    std::ofstream(render / "renderD128").put('x'); // a file we may open stands in for the device

    struct Case {
        std::map<std::string, std::string> env;
        fs::path dri;
        bool software;
    } cases[] = {
        {{}, none, true},
        {{}, card_only, true},
        {{}, render, false},
        {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, render, true},
        {{{"LIBGL_ALWAYS_SOFTWARE", "0"}}, render, false},
        {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, render, true},
        {{{"QUORVANE_GPU", "1"}}, none, false},
        {{{"QUORVANE_GPU", "0"}}, render, true},
        {{{"QUORVANE_GPU", "yes"}}, none, true},
    };
    for (const auto& c : cases) {
        // The lookup reads only the case's map, so variables in the test process's real
        // environment cannot change the result.
        auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(software_rendering(env, c.dri), c.software)
            << c.dri << " " << (c.env.empty() ? "" : c.env.begin()->first);
    }
}

} // namespace
} // namespace qv
