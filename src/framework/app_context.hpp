#pragma once

#include <framework/assets.hpp>
#include <framework/permissions.hpp>

#include <cstdint>
#include <span>
#include <string>

namespace qv {

struct WindowConfig {
    std::string label = "main";
    std::string title;
    int width = 800;
    int height = 600;
    bool resizable = true;
    bool decorations = true;
};

struct UpdaterConfig {
    std::string endpoint;
    std::string pubkey; // base64 of a minisign public-key file (152 characters)
    // A certificate authority to trust besides the system's; only test builds set it.
    std::string ca_file;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba; // rows from the top, not premultiplied
};

// Everything the webview layer needs to run the application, fixed when the program is built.
struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig window;
    UpdaterConfig updater;
    Icon icon;
    const FrontendAssets* assets = nullptr;
    const PermissionTable* permissions = nullptr;
};

} // namespace qv
