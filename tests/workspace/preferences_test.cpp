/*
 * Tests how preferences and the saved workspace canvas are read from and written to a scratch
 * home's data folder. A stored preferences object is laid over the defaults member by member; any
 * other content gives the defaults. The workspace document is returned as stored whenever it
 * parses. Content that cannot be read, including nesting that is too deep, is kept aside under an
 * "-unreadable-" name before anything replaces it. A read that fails because of the system moves
 * nothing. The tests also cover agent presets, the data folder path, running without a home and
 * the key order of saved files.
 */
#include "workspace_env.hpp"

#include <workspace/preferences.hpp>
#include <workspace/workspace_file.hpp>

#include <gtest/gtest.h>

#include <support/descriptors_used_up.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace qv::test {
namespace {

// The defaults as written to a file: keys sorted, two-space indent, no trailing newline. There are
// thirteen top-level keys.
const char* const kDefaultsFileForm = R"({
  "agentPresets": [
    {
      "command": "claude",
      "name": "Claude Code"
    },
    {
      "command": "codex",
      "name": "Codex"
    },
    {
      "command": "antigravity",
      "name": "Antigravity"
    },
    {
      "command": "opencode",
      "name": "OpenCode"
    },
    {
      "command": "",
      "name": "Shell"
    }
  ],
  "appearance": "System",
  "autoSaveIntervalSeconds": 30,
  "canvasBackground": "grid",
  "connectionStyle": "rope",
  "defaultNoteColor": "yellow",
  "defaultNoteSize": [
    260,
    160
  ],
  "defaultTerminalSize": [
    800,
    500
  ],
  "optionAsMeta": true,
  "skillsOnboarding": {
    "acknowledgedVersion": ""
  },
  "terminalFont": "SF Mono",
  "terminalFontSize": 13,
  "terminalTheme": "system"
})";

TEST(Preferences, DefaultsAreTheThirteenKeys) {
    ScratchHome h;
    json p = get_preferences().value();
    EXPECT_EQ(p.size(), 13u);
    EXPECT_EQ(to_file_form(p), kDefaultsFileForm);
    // The font size must stay an integer, not a floating-point number, after a read.
    EXPECT_TRUE(p["terminalFontSize"].is_number_integer());
    EXPECT_EQ(default_preferences(), p);
}

TEST(Preferences, StoredContentTable) {
    ScratchHome h;
    const auto file = h.data() / "preferences.json";
    json with_dark = default_preferences();
    with_dark["appearance"] = "Dunkel";
    with_dark["extra"] = 2;
    struct Case {
        std::string bytes;
        json expected;
    };
    // Only an object is merged; "extra" is kept even though no default has it. A leading BOM is
    // skipped. An array, a number, truncated text, bytes that are not UTF-8 and an empty file all
    // give the defaults.
    const Case cases[] = {
        {R"({"appearance":"Dunkel","extra":2})", with_dark},
        {"\xEF\xBB\xBF{\"appearance\":\"Dunkel\",\"extra\":2}", with_dark}, // editor's BOM
        {"[1,2]", default_preferences()},
        {"7", default_preferences()},
        {"{\"appearance\":", default_preferences()},
        {"{\"appearance\":\"caf\xE9\"}", default_preferences()}, // not UTF-8
        {"", default_preferences()},
    };
    for (const auto& c : cases) {
        spit(file, c.bytes);
        EXPECT_EQ(get_preferences().value(), c.expected) << c.bytes;
    }
    // A stored member replaces the default whole, nested values included.
    spit(file, R"({"skillsOnboarding":{"other":1},"defaultNoteSize":[1]})");
    // The stored "skillsOnboarding" loses the default "acknowledgedVersion", and "[1]" is not
    // merged element by element with the default size.
    json p = get_preferences().value();
    EXPECT_EQ(p["skillsOnboarding"], json::parse(R"({"other":1})"));
    EXPECT_EQ(p["defaultNoteSize"], json::array({1}));
    // A folder where the file should be gives the defaults.
    std::filesystem::remove(file);
    // A folder at the file's path reads as the defaults rather than as an error.
    std::filesystem::create_directories(file);
    EXPECT_EQ(get_preferences().value(), default_preferences());
}

TEST(Preferences, SetWritesTheValueWholeAndIsReadAnew) {
    ScratchHome h;
    // The given value is written as it is, not merged with the defaults.
    ASSERT_TRUE(set_preferences(json::parse(R"({"b":1,"a":[],"c":{}})")).ok());
    // Keys come out sorted a, b, c with two-space indent and no final newline; empty containers
    // stay "[]" and "{}".
    EXPECT_EQ(slurp(h.data() / "preferences.json"), "{\n  \"a\": [],\n  \"b\": 1,\n  \"c\": {}\n}");
    EXPECT_EQ(get_preferences().value()["b"], 1);
    // The write leaves no temporary file beside the preferences file.
    EXPECT_EQ(entries_of(h.data()), std::vector<std::string>{"preferences.json"});

    // The array is written as given, but a read gives the defaults because only an object is
    // merged.
    ASSERT_TRUE(set_preferences(json::array({1})).ok()); // stored, but read back as defaults
    EXPECT_EQ(slurp(h.data() / "preferences.json"), "[\n  1\n]");
    EXPECT_EQ(get_preferences().value(), default_preferences());
}

// A file that cannot be read is the user's: it is kept aside before the next change is
// written, whether that change comes after a read (the page's start) or without one. A file
// that merely holds another kind of value is no damage.
TEST(Preferences, AnUnreadableFileIsKeptAsideNeverWrittenOver) {
    ScratchHome h;
    const auto file = h.data() / "preferences.json";
    // Three kinds of damage: 70000 nested brackets, a truncated object, and a string that is not
    // UTF-8.
    const std::string damaged[] = {std::string(70000, '[') + std::string(70000, ']'),
                                   "{\"appearance\": \"Dunkel\",", "\"caf\xE9\""};
    for (const auto& bytes : damaged) {
        // Each damaged file is tried both with a read before the set and with the set alone.
        for (bool read_first : {true, false}) {
            // Clearing the folder each round means any kept copy found below comes from this
            // round.
            for (const auto& name : entries_of(h.data()))
                std::filesystem::remove(h.data() / name);
            spit(file, bytes);
            if (read_first) {
                EXPECT_EQ(get_preferences().value(), default_preferences());
            }
            ASSERT_TRUE(set_preferences(json{{"appearance", "Hell"}}).ok());
            EXPECT_EQ(get_preferences().value()["appearance"], "Hell");
            // The original bytes must survive under a name that starts with the prefix, even
            // though the set wrote a new file.
            EXPECT_TRUE(kept_aside(h.data(), "preferences-unreadable-", bytes))
                << bytes.substr(0, 20) << (read_first ? " read first" : " written first");
        }
    }
    for (const auto& name : entries_of(h.data()))
        std::filesystem::remove(h.data() / name);
    // "[1]" parses, so it is no damage: the defaults are read and nothing is set aside.
    spit(file, "[1]");
    EXPECT_EQ(get_preferences().value(), default_preferences());
    EXPECT_EQ(entries_of(h.data()), std::vector<std::string>{"preferences.json"});
}

TEST(Preferences, WithoutHome) {
    // An empty HOME with USERPROFILE unset counts as no home. Reads fall back to the defaults,
    // while writes and the path lookup fail; presets still give the five defaults.
    ScopedEnv a("HOME", ""), b("USERPROFILE", std::nullopt);
    EXPECT_EQ(get_preferences().value(), default_preferences());
    auto st = set_preferences(json::object());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "no home directory");
    auto dir = data_dir_path();
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error(), "no home directory");
    EXPECT_EQ(agent_presets().value().size(), 5u);
}

TEST(Preferences, DataDirPathReplacesIllFormedBytes) {
    ScopedEnv a("HOME", "/h\xFF"), b("USERPROFILE", std::nullopt);
    // The ill-formed 0xFF byte of HOME is replaced in the path, and ".quorvane" is joined onto it.
    EXPECT_EQ(data_dir_path().value(), "/h\xEF\xBF\xBD/.quorvane");
}

TEST(AgentPresets, Table) {
    ScratchHome h;
    struct Case {
        std::string stored; // empty: no file
        std::vector<AgentPreset> presets;
    };
    // No file gives the five defaults. An empty array, or an object in place of an array, gives
    // none. Entries without a string name ("name":3 and "s") are dropped, a missing or non-string
    // command becomes "", and extra keys are ignored.
    const Case cases[] = {
        {"",
         {{"Claude Code", "claude"},
          {"Codex", "codex"},
          {"Antigravity", "antigravity"},
          {"OpenCode", "opencode"},
          {"Shell", ""}}},
        {R"({"agentPresets":[]})", {}},
        {R"({"agentPresets":{"name":"x"}})", {}},
        {R"({"agentPresets":[{"name":"A"},{"name":3,"command":"x"},"s",{"name":"B","command":7},
            {"name":"C","command":"c","extra":1}]})",
         {{"A", ""}, {"B", ""}, {"C", "c"}}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(h.data() / "preferences.json");
        if (!c.stored.empty()) spit(h.data() / "preferences.json", c.stored);
        EXPECT_EQ(agent_presets().value(), c.presets) << c.stored;
    }
    spit(
        h.data() / "preferences.json",
        R"({"agentPresets":[{"name":"Claude Code","command":"one"},{"name":"Claude Code","command":"two"},{"name":"S"}]})");
    // With two presets of one name the first wins, and the match is case-sensitive. A preset
    // without a command yields "" rather than nullopt.
    EXPECT_EQ(preset_command("Claude Code").value(), "one");
    EXPECT_EQ(preset_command("claude code").value(), std::nullopt);
    EXPECT_EQ(preset_command("S").value(), "");
}

TEST(WorkspaceFile, LoadFallsBackToTheDefaultDocument) {
    ScratchHome h;
    const auto file = h.data() / "workspaces" / "default" / "workspace.json";
    EXPECT_EQ(workspace_path().value(), file);
    const json def = default_workspace();
    EXPECT_EQ(to_wire(def), R"({"camera":{"x":0,"y":0,"zoom":1},"nodes":[]})");
    EXPECT_TRUE(def["camera"]["zoom"].is_number_integer());
    // Unlike preferences, any JSON that parses, even an array or null, is returned as stored. Only
    // missing, truncated or non-UTF-8 content gives the default; a BOM is skipped.
    const std::pair<std::optional<std::string>, json> cases[] = {
        {std::nullopt, def},
        {"{", def},
        {"[1,\"a\"]", json::parse(R"([1,"a"])")},
        {"\xEF\xBB\xBF{\"nodes\":[1]}", json::parse(R"({"nodes":[1]})")},
        {"\"caf\xE9\"", def},
        {"null", json(nullptr)},
    };
    for (const auto& [bytes, expected] : cases) {
        std::filesystem::remove(file);
        if (bytes) spit(file, *bytes);
        EXPECT_EQ(load_workspace().value(), expected) << bytes.value_or("(none)");
    }
}

TEST(WorkspaceFile, AnUnreadableFileIsKeptAsideBeforeTheFirstSave) {
    ScratchHome h;
    const auto dir = h.data() / "workspaces" / "default";
    const auto file = dir / "workspace.json";
    // Lists the copies kept aside in the workspace folder, found by their "workspace-unreadable-"
    // prefix.
    const auto aside = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind("workspace-unreadable-", 0) == 0)
                found.push_back(e.path());
        return found;
    };
    for (const std::string& bytes :
         {std::string("{\"nodes\": [ {\"id\""), std::string("\"caf\xE9\"")}) {
        spit(file, bytes);
        EXPECT_EQ(load_workspace().value(), default_workspace());
        // The damaged file is already gone from its place after the load, before any save.
        EXPECT_FALSE(std::filesystem::exists(file));
        ASSERT_TRUE(save_workspace(json{{"nodes", json::array()}}).ok());
        const auto kept = aside();
        EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const auto& p) {
            return slurp(p) == bytes;
        })) << "the damaged canvas is kept as it was";
        // Removing the saved file leaves the path empty for the next round and for the
        // missing-file check at the end.
        std::filesystem::remove(file);
    }
    // Both damaged files must be kept, each under its own name.
    EXPECT_EQ(aside().size(), 2u) << "a second damaged file in the same second gets its own name";
    // A missing file is no damage: nothing is moved.
    EXPECT_EQ(load_workspace().value(), default_workspace());
    EXPECT_EQ(aside().size(), 2u);
}

// 140 KB of brackets once crashed every start: the value came back and its dump overflowed the
// stack. Such a file reads as unreadable, and is kept aside as it was.
TEST(WorkspaceFile, FilesNestedTooDeeplyAreUnreadable) {
    ScratchHome h;
    const std::string deep = std::string(70000, '[') + std::string(70000, ']');
    // One object plus 256 arrays is 257 levels and is refused; at_bound below, with one object
    // plus 255 arrays, is 256 levels and is accepted.
    const std::string just_beyond = "{\"a\":" + std::string(256, '[') + std::string(256, ']') + "}";
    for (const std::string& bytes : {deep, just_beyond}) {
        spit(h.data() / "workspaces" / "default" / "workspace.json", bytes);
        spit(h.data() / "preferences.json", "{\"x\":" + bytes + "}");
        EXPECT_EQ(to_wire(load_workspace().value()), to_wire(default_workspace()));
        EXPECT_EQ(to_file_form(get_preferences().value()), kDefaultsFileForm);
        // The preferences file built on the same bytes is kept aside as it was.
        EXPECT_TRUE(kept_aside(h.data(), "preferences-unreadable-", "{\"x\":" + bytes + "}"));
    }
    const std::string at_bound = std::string(255, '[') + std::string(255, ']');
    spit(h.data() / "preferences.json", "{\"x\":" + at_bound + "}");
    EXPECT_EQ(to_wire(get_preferences().value()["x"]), at_bound);
}

TEST(WorkspaceFile, SaveSortsKeysAndLoadsBackEqual) {
    ScratchHome h;
    ordered_json arrived;
    arrived["nodes"] = json::array({json{{"id", "n1"}}});
    arrived["camera"] = json{{"x", 1.5}, {"y", -2}, {"zoom", 1}};
    arrived["connections"] = json::array();
    // Built in the order nodes, camera, connections, then reparsed; the save must still write keys
    // sorted.
    const json doc = json::parse(arrived.dump());
    ASSERT_TRUE(save_workspace(doc).ok());
    auto text = slurp(h.data() / "workspaces" / "default" / "workspace.json");
    ASSERT_TRUE(text);
    EXPECT_LT(text->find("\"camera\""), text->find("\"connections\""));
    EXPECT_LT(text->find("\"connections\""), text->find("\"nodes\""));
    // The saved text ends at the closing brace, with no trailing newline.
    EXPECT_EQ(text->back(), '}');
    // Values such as 1.5 and -2 load back equal to what was saved.
    EXPECT_EQ(load_workspace().value(), doc);
}

TEST(WorkspaceFile, WithoutHomeOrWithABlockedFolder) {
    {
        ScopedEnv a("HOME", std::nullopt), b("USERPROFILE", std::nullopt);
        auto st = save_workspace(json::object());
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "no home directory");
        EXPECT_EQ(load_workspace().value(), default_workspace());
    }
    ScratchHome h;
    // A plain file named "workspaces" blocks creation of the folder, so the save fails with the
    // folder prefix.
    spit(h.data() / "workspaces", "a file");
    auto st = save_workspace(json::object());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("create workspace dir: ", 0), 0u) << st.error();
}

// A read that fails says nothing about the file: the load fails with the system's text, the
// file stays where it is, byte for byte, and reads again once the failure has passed.
TEST(StoredFiles, AReadThatFailsFailsTheLoadAndMovesNothing) {
    // The test needs descriptors that can be used up; it is skipped otherwise.
    if (!kDescriptorsCanBeUsedUp) GTEST_SKIP() << "not under the sanitizers";
    ScratchHome h;
    const std::string prefs = R"({"appearance":"Dunkel"})";
    const std::string canvas = R"({"nodes":[{"id":"n1"}]})";
    spit(h.data() / "preferences.json", prefs);
    spit(h.data() / "workspaces" / "default" / "workspace.json", canvas);
    struct Case {
        const char* what;
        std::function<Result<json>()> load;
        const char* prefix;
    };
    const Case cases[] = {
        {"preferences", [] { return get_preferences(); }, "read preferences: "},
        {"canvas", [] { return load_workspace(); }, "read workspace: "},
        {"presets",
         [] {
             auto p = agent_presets();
             // The preset count is wrapped in json so that all three cases share one result type.
             return p ? Result<json>(json(p->size())) : Result<json>(err(p.error()));
         },
         "read preferences: "},
    };
    for (const auto& c : cases) {
        Result<json> failed = json();
        {
            // While this guard lives, opening a file fails with EMFILE; it must end before the
            // retry below.
            DescriptorsUsedUp used_up;
            failed = c.load();
        }
        ASSERT_FALSE(failed.ok()) << c.what;
        // The error is the case's prefix followed by the system's text for EMFILE.
        EXPECT_EQ(failed.error(), std::string(c.prefix) + std::strerror(EMFILE)) << c.what;
        EXPECT_EQ(slurp(h.data() / "preferences.json"), prefs) << c.what;
        EXPECT_EQ(slurp(h.data() / "workspaces" / "default" / "workspace.json"), canvas) << c.what;
        // A failed open is not damage, so no copy may be kept aside.
        EXPECT_FALSE(kept_aside(h.data(), "preferences-unreadable-", prefs)) << c.what;
        EXPECT_FALSE(
            kept_aside(h.data() / "workspaces" / "default", "workspace-unreadable-", canvas))
            << c.what;
        EXPECT_TRUE(c.load().ok()) << c.what << ": reads once the failure has passed";
    }
    EXPECT_EQ(get_preferences().value()["appearance"], "Dunkel");
    EXPECT_EQ(load_workspace().value(), json::parse(canvas));
}

} // namespace
} // namespace qv::test
