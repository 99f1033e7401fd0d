/*
 * Builds, once, a sorted table of "plugin:<module>|<command>" keys from a compiled-in module list,
 * each key holding the entries allowed to call it, and decides whether a call may run. check()
 * looks keys up through entries(), which binary-searches the table the constructor sorted, and
 * matches each entry's patterns against the caller's window label with glob_match. glob_match also
 * decides the opener's URL scope.
 */
#include <framework/permissions.hpp>

#include <algorithm>

namespace qv {
namespace {

// One module of the grant and its command names; the constructor joins the two into keys such as
// "plugin:event|listen".
struct Module {
    const char* name;
    std::vector<const char*> commands;
};

// The grant: core's default sets, the opener's default set plus open-path and
// reveal-item-in-dir, and the process and updater default sets.
const std::vector<Module>& granted_modules() {
    // A function-local static, built on first use and shared by every later call. The order here
    // does not matter because the constructor sorts the keys.
    static const std::vector<Module> modules = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "framework_version", "version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
          "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
          "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
          "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
          "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
          "scale_factor",       "scene_identifier",   "theme",           "title"}},
    };
    return modules;
}

} // namespace

// A greedy match that backtracks to the last star: on a mismatch the star swallows one more byte
// and matching resumes after it. For "a*c" against "abbc", "a" matches and the star records text
// index 1. Then "c" fails against "b" twice, so the star takes "b" and then "bb", and "c" matches
// the last byte, giving true.
bool glob_match(std::string_view p, std::string_view t) {
    std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == '*') {
            // Remember where the star sits and where its text began, then first try it as matching
            // nothing.
            star = pi++;
            mark = ti;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    // Stars left at the end match the empty rest, so "mailto:*" also accepts "mailto:" on its own.
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

PermissionTable::PermissionTable() {
    // Each entry is local content in a window labelled exactly "main", with no webview patterns.
    const CommandEntry entry{true, {"main"}, {}};
    for (const auto& m : granted_modules()) {
        for (const char* c : m.commands) {
            std::vector<CommandEntry> list{entry};
            // Granted twice: through the opener's default set and on its own.
            if (std::string_view(m.name) == "opener" && std::string_view(c) == "reveal_item_in_dir")
                list.push_back(entry);
            m_allowed.emplace_back(std::string("plugin:") + m.name + "|" + c, std::move(list));
        }
    }
    // Sorted in byte order: entries() relies on this for its binary search, and allowed_keys()
    // returns the keys in this order.
    std::sort(m_allowed.begin(), m_allowed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
}

const PermissionTable& PermissionTable::builtin() {
    static const PermissionTable table;
    return table;
}

std::vector<std::string> PermissionTable::allowed_keys() const {
    std::vector<std::string> keys;
    for (const auto& [k, _] : m_allowed)
        keys.push_back(k);
    return keys;
}

std::span<const CommandEntry> PermissionTable::entries(std::string_view key) const {
    auto it = std::lower_bound(m_allowed.begin(), m_allowed.end(), key,
                               [](const auto& e, std::string_view k) { return e.first < k; });
    // lower_bound finds only the first key not below the one asked for; the equality test tells an
    // absent key from its neighbour.
    if (it == m_allowed.end() || it->first != key) return {};
    return it->second;
}

Status PermissionTable::check(std::string_view key, const CallOrigin& origin) const {
    const std::string refused = "Command " + std::string(key) + " not allowed by ACL";
    // A key shorter than seven bytes is compared whole here and so counts as an own command.
    if (key.substr(0, 7) != "plugin:") {
        // Own commands carry no permission of their own: local content only.
        if (origin.local) return {};
        return err(refused);
    }
    // The channel fetch passes for any origin, remote content included, before the table is
    // consulted.
    if (key == kChannelFetchKey) return {};
    for (const auto& e : entries(key)) {
        // Every entry in the built-in table is local, so remote content is refused every "plugin:"
        // key except the channel fetch.
        if (e.local != origin.local) continue;
        for (const auto& w : e.webview_patterns)
            if (glob_match(w, origin.window_label)) return {};
        for (const auto& w : e.window_patterns)
            if (glob_match(w, origin.window_label)) return {};
    }
    return err(refused);
}

bool PermissionTable::url_allowed(std::string_view url) {
    for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
        if (glob_match(pattern, url)) return true;
    return false;
}

} // namespace qv
