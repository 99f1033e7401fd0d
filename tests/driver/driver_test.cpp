#include <support/driver_process.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv {
namespace {

using namespace std::chrono_literals;

class DriverTest : public ::testing::Test {
protected:
    DriverTest()
        : m_driver({{"HOME", m_home.path().string()},
                    {"USERPROFILE", std::nullopt},
                    {"QUORVANE_NO_INSTALL_SKILLS", "1"},
                    {"SHELL", "/bin/sh"},
                    {"COMSPEC", std::nullopt}}) {}

    std::string read_file(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    test::TempDir m_home;
    test::DriverProcess m_driver;
};

TEST_F(DriverTest, AnswersUnknownAndMalformedCalls) {
    auto r = m_driver.call("PTY_KILL");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Command PTY_KILL not found");
    r = m_driver.call_line("{not json");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "malformed call: expected {\"cmd\": text, \"args\": object}");
    r = m_driver.call("note_set", json::object());
    EXPECT_EQ(r.error, "invalid args `name` for command `note_set`: command note_set missing "
                       "required key name");
    EXPECT_EQ(m_driver.finish(), 0);
}

TEST_F(DriverTest, SavesAndLoadsTheWorkspace) {
    auto r = m_driver.call("load_workspace");
    ASSERT_TRUE(r.ok) << r.error;
    const json fresh = r.value;
    json doc = {
        {"nodes",
         {{{"id", "n1"}, {"type", "note"}, {"x", 10}, {"y", -5.5}, {"title", "\u2028\"q\""}}}},
        {"camera", {{"x", 1}, {"y", 2}, {"zoom", 1.5}}},
        {"connections", json::array()}};
    r = m_driver.call("save_workspace", {{"state", doc}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    r = m_driver.call("load_workspace");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, doc);
    EXPECT_NE(r.value, fresh);
    const auto file = m_home.path() / ".quorvane" / "workspaces" / "default" / "workspace.json";
    EXPECT_EQ(parse_json(read_file(file)), doc);
}

TEST_F(DriverTest, SetsAndGetsPreferences) {
    auto r = m_driver.call("get_preferences");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(r.value.is_object());
    json prefs = r.value;
    prefs["autoSaveIntervalSeconds"] = 45;
    r = m_driver.call("set_preferences", {{"value", prefs}});
    ASSERT_TRUE(r.ok) << r.error;
    r = m_driver.call("get_preferences");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["autoSaveIntervalSeconds"], 45);
    r = m_driver.call("data_dir_path");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(r.value.get<std::string>()) /
                                        "preferences.json"));
}

TEST_F(DriverTest, RopeCommandsSendTheirEventBetweenTheAnswers) {
    auto r = m_driver.call("connect_nodes", {{"a", "x"}, {"b", "y"}});
    ASSERT_TRUE(r.ok) << r.error;
    auto ev =
        m_driver.wait_event([](const auto& e) { return e.name == "connections:changed"; }, 2s);
    ASSERT_TRUE(ev);
    EXPECT_TRUE(ev->payload.is_null());
    r = m_driver.call("connections_list");
    EXPECT_EQ(r.value, json::parse(R"([{"a":"x","b":"y"}])"));
}

} // namespace
} // namespace qv
