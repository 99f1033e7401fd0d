/*
 * Checks the built-in permission table. It covers the exact set of granted keys, whether a command
 * key passes for a given window and origin, the URL schemes the opener accepts, and glob matching
 * with star and question mark.
 */
#include <framework/permissions.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Permissions, TableHoldsTheGrantedKeys) {
    const auto& t = PermissionTable::builtin();
    auto keys = t.allowed_keys();
    EXPECT_EQ(keys.size(), 101u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (const auto& k : keys) {
        // rfind starting at position 0 returns 0 only when the key begins with the prefix, so this
        // is a starts-with test.
        EXPECT_EQ(k.rfind("plugin:", 0), 0u) << k;
        // Each granted key has exactly one entry, except reveal_item_in_dir, which has two.
        EXPECT_EQ(t.entries(k).size(), k == "plugin:opener|reveal_item_in_dir" ? 2u : 1u) << k;
    }
}

TEST(Permissions, CheckByKeyWindowAndOrigin) {
    const auto& t = PermissionTable::builtin();
    struct Case {
        const char* key;
        const char* window;
        bool local;
        bool allowed;
    };
    // In these cases, a granted plugin key passes only for the window main and local content. The
    // channel fetch passes from any window. Keys and window names are compared byte for byte, so a
    // capitalised plugin name or a window named mainx is refused. Keys without the plugin prefix
    // pass from local content whether or not they exist, but never from remote content.
    const Case cases[] = {
        {"plugin:event|listen", "main", true, true},
        {"plugin:event|unlisten", "main", true, true},
        {"plugin:opener|open_path", "main", true, true},
        {"plugin:opener|reveal_item_in_dir", "main", true, true},
        {"plugin:process|restart", "main", true, true},
        {"plugin:process|exit", "main", true, true},
        {"plugin:updater|download_and_install", "main", true, true},
        {"plugin:window|title", "main", true, true},
        {"plugin:resources|close", "main", true, true},
        {"plugin:__channel__|fetch", "other", true, true}, // the channel fetch needs no grant
        {"plugin:window|set_title", "main", true, false},  // setters are not granted
        {"plugin:window|close", "main", true, false},
        {"plugin:webview|create_webview", "main", true, false},
        {"plugin:app|app_hide", "main", true, false},
        {"plugin:event|listen", "other", true, false}, // only the window "main"
        {"plugin:event|listen", "mainx", true, false},
        {"plugin:event|listen", "main", false, false}, // remote content
        {"plugin:Event|listen", "main", true, false},  // keys are byte-exact
        {"plugin:", "main", true, false},
        {"pty_spawn", "main", true, true}, // own commands need no grant
        {"no_such_command", "main", true, true},
        {"pty_spawn", "main", false, false}, // but never from remote content
    };
    for (const auto& c : cases) {
        Status s = t.check(c.key, CallOrigin{c.window, c.local});
        EXPECT_EQ(s.ok(), c.allowed) << c.key << " " << c.window << " " << c.local;
        if (!s.ok()) {
            // Every refusal carries the same message, built around the key as it was given.
            EXPECT_EQ(s.error(), std::string("Command ") + c.key + " not allowed by ACL");
        }
    }
}

TEST(Permissions, OpenerUrlScope) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // Only lowercase http and https followed by two slashes, plus mailto and tel, pass here.
    // Uppercase schemes, https without slashes, file, data, javascript and the empty string are
    // all refused.
    const Case cases[] = {
        {"https://example.org/a?b#c", true},
        {"http://example.org", true},
        {"mailto:ana@example.org", true},
        {"tel:+49301234", true},
        {"ftp://example.org/file", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.org", false},
        {"Mailto:ana@example.org", false},
        {"https:example.org", false},
        {"", false},
        {"data:text/html,x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PermissionTable::url_allowed(c.url), c.allowed) << c.url;
}

TEST(Glob, StarAndQuestionMark) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "Main"));
    EXPECT_TRUE(glob_match("m*", "main"));
    EXPECT_TRUE(glob_match("m??n", "main"));
    EXPECT_TRUE(glob_match("*", ""));
    // The pattern must end in b, so acbd fails even though it contains both a and b. The next line
    // shows that a star can skip past an earlier b to reach a later one.
    EXPECT_FALSE(glob_match("a*b", "acbd"));
    EXPECT_TRUE(glob_match("a*b*c", "a-b-b-c"));
}

} // namespace
} // namespace qv
