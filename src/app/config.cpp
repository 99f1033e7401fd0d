/*
 * Fills the application context from compile-time constants: product identity, one resizable
 * 1280×832 window titled with the product name, the update feed and key, a 32×32 RGBA icon, the
 * embedded assets and the built-in permission table.
 */
#include <app/config.hpp>

#include <framework/icon.hpp>

namespace qv {

AppContext generate_context(const FrontendAssets& assets) {
    AppContext c;
    c.product_name = kProductName;
    c.version = kVersion;
    c.identifier = kIdentifier;
    c.window.label = "main";
    c.window.title = kProductName;
    c.window.width = 1280;
    c.window.height = 832;
    c.window.resizable = true;
    c.window.decorations = true;
    c.updater.endpoint = QV_UPDATE_ENDPOINT;
    c.updater.pubkey = QV_UPDATE_PUBKEY;
    c.icon = Icon{32, 32, std::span<const std::uint8_t>(kDefaultIconRgba)};
    // Only the address is kept, so assets must outlive the context.
    c.assets = &assets;
    c.permissions = &PermissionTable::builtin();
    return c;
}

} // namespace qv
