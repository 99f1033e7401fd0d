/*
 * Answers the app plugin's name, version and identifier calls from the build-time context; any
 * other key returns false and leaves the call unanswered.
 */
#include <framework/plugins.hpp>

namespace qv {

PluginHandler make_app_plugin() {
    return [](PluginCall& call, const AppContext& c, AppHandle&) {
        if (call.key == "plugin:app|name")
            call.respond(json(c.product_name));
        else if (call.key == "plugin:app|version")
            call.respond(json(c.version));
        else if (call.key == "plugin:app|identifier")
            call.respond(json(c.identifier));
        else
            return false;
        return true;
    };
}

} // namespace qv
