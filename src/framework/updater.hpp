#pragma once

#include <framework/webview_app.hpp>

namespace qv {

// The updater plugin: "plugin:updater|check", "|download", "|install",
// "|download_and_install", and "plugin:resources|close" for the updates it hands out. The
// installed program is the file this process was started from.
PluginHandler make_updater_plugin();

} // namespace qv
