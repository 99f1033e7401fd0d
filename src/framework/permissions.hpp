#pragma once

#include <core/result.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The data fetch of the layer's channels (progress of a download, for example): internal to
// the layer, and the one call the permission check lets through.
inline constexpr std::string_view kChannelFetchKey = "plugin:__channel__|fetch";

// Who made a call: the label of the calling webview's window and whether the content is our
// own origin's main frame (everything else counts as remote).
struct CallOrigin {
    std::string window_label;
    bool local = false;
};

// One entry of the allowed-command table: local content in the window "main".
struct CommandEntry {
    bool local = true;
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
};

// The compiled-in grant, resolved: the 101 framework command keys the page may call.
class PermissionTable {
public:
    static const PermissionTable& builtin();

    // Every allowed key, in byte order.
    std::vector<std::string> allowed_keys() const;
    // The entries listed under a key (two for reveal_item_in_dir, none when absent).
    std::span<const CommandEntry> entries(std::string_view key) const;

    // Ok when the call may run: own commands for local content, the channel fetch, and
    // "plugin:" keys whose entries match; otherwise "Command {key} not allowed by ACL".
    Status check(std::string_view key, const CallOrigin& origin) const;

    // The opener's URL scope: mailto:, tel:, http:// and https:// only.
    static bool url_allowed(std::string_view url);

private:
    PermissionTable();
    std::vector<std::pair<std::string, std::vector<CommandEntry>>> m_allowed;
};

// Glob match with "*" (any run) and "?" (one byte); byte for byte otherwise.
bool glob_match(std::string_view pattern, std::string_view text);

} // namespace qv
