// A request member of the wrong JSON type is refused "bad request" before anything is done: a
// number taken as the empty text would empty a note, cut text out of one, or type a bare
// carriage return into a peer.

#include "ipc_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Every file under `root` with its bytes: notes, roles and presets alike.
std::map<std::string, std::string> files_under(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out[fs::relative(e.path(), root).string()] = bytes.str();
    }
    return out;
}

TEST(MemberTypes, AMemberOfAnotherTypeIsABadRequestAndChangesNothing) {
    BridgeWorld w;
    ScopedEnv home{"HOME", w.dir.path().string()};
    ScopedEnv profile{"USERPROFILE", std::nullopt};
    add_quiet_session(*w.pty, "t1", "Alice");
    add_quiet_session(*w.pty, "t2", "Bob");
    w.connections->add("t1", "t2");
    ASSERT_TRUE(w.notes->write("N", "keep this"));
    const json role = json::parse(w.reply({{"command", "role"},
                                           {"sub", "create"},
                                           {"name", "R"},
                                           {"prompt", "be brief"},
                                           {"terminalId", "t1"}}));
    ASSERT_EQ(role["ok"], true);

    // Each request is valid as it stands; every text member in turn gets each value below.
    const std::vector<json> requests = {
        {{"command", "ask"}, {"target", "Bob"}, {"prompt", "hi"}},
        {{"command", "check"}, {"target", "Bob"}},
        {{"command", "note"}, {"sub", "list"}},
        {{"command", "note"}, {"sub", "read"}, {"name", "N"}},
        {{"command", "note"}, {"sub", "write"}, {"name", "N"}, {"content", "new"}},
        {{"command", "note"}, {"sub", "create"}, {"name", "M"}, {"content", "c"}},
        {{"command", "note"}, {"sub", "edit"}, {"name", "N"}, {"old", "keep"}, {"new", "k"}},
        {{"command", "note"}, {"sub", "delete"}, {"name", "N"}},
        {{"command", "role"}, {"sub", "create"}, {"name", "S"}, {"prompt", "p"}},
        {{"command", "role"}, {"sub", "write"}, {"name", "R"}, {"prompt", "p"}},
        {{"command", "role"}, {"sub", "edit"}, {"name", "R"}, {"old", "brief"}, {"new", "b"}},
        {{"command", "role"}, {"sub", "show"}, {"name", "R"}},
        {{"command", "role"}, {"sub", "delete"}, {"name", "R"}},
        {{"command", "role"}, {"sub", "assign"}, {"recruit", "Bob"}, {"role", "R"}},
        {{"command", "recruit"}, {"name", "C"}, {"role", "R"}, {"preset", "p"}, {"cmd", "true"}},
        {{"command", "connect"}, {"from", "Alice"}, {"to", "N"}},
        {{"command", "dismiss"}, {"name", "Bob"}},
        {{"command", "preset"}, {"sub", "list"}},
    };
    const std::vector<json> not_texts = {
        5, 1.5, true, nullptr, json::array({"x"}), json{{"a", "b"}}};
    const std::string bad = R"({"error":"bad request","ok":false})";
    std::vector<json> cases;
    for (const json& r : requests) {
        for (const auto& [key, value] : r.items()) {
            // Of another type these name no command and are refused as unknown ones, and the
            // note edit's own check refuses an "old" of another type as a missing one.
            if (key == "command" || key == "sub") continue;
            if (r["command"] == "note" && key == "old") continue;
            for (const json& v : not_texts) {
                json c = r;
                c[key] = v;
                cases.push_back(std::move(c));
            }
        }
    }
    for (const json& v : {json("true"), json(1), json(nullptr)})
        cases.push_back({{"command", "role"}, {"sub", "assign"}, {"recruit", "Bob"}, {"none", v}});
    for (const json& v : not_texts) {
        cases.push_back({{"command", "ask"}, {"batch", {{"Bob", v}}}});
    }

    const auto files = files_under(w.dir.path());
    for (json c : cases) {
        SCOPED_TRACE(c.dump());
        c["terminalId"] = "t1";
        EXPECT_EQ(w.reply(c), bad);
    }
    EXPECT_EQ(files_under(w.dir.path()), files);
    EXPECT_EQ(w.connections->list().size(), 1u);
    EXPECT_EQ(w.pty->lock().map().size(), 2u);
    EXPECT_TRUE(w.recorded.take().empty());
}

} // namespace
} // namespace qv::test
