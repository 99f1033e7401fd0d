#pragma once

#include <core/json.hpp>
#include <framework/webview_app.hpp>

namespace qv {

// "plugin:opener|open_url", "|open_path" and "|reveal_item_in_dir": hands URLs and files to
// the desktop's default programs.
PluginHandler make_opener_plugin();

// "plugin:process|exit" and "|restart".
PluginHandler make_process_plugin();

// "plugin:app|name", "|version" and "|identifier", from the compiled-in context.
PluginHandler make_app_plugin();

} // namespace qv
