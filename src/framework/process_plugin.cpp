/*
 * Handles exit, using the integer "code" argument or 0 when it is absent or not an integer, and
 * restart, answering null to both; any other key returns false and leaves the call to other
 * handlers.
 */
#include <framework/plugins.hpp>

namespace qv {

PluginHandler make_process_plugin() {
    return [](PluginCall& call, const AppContext&, AppHandle& app) {
        if (call.key == "plugin:process|exit") {
            const json& args = call.args;
            int code = 0;
            if (args.is_object() && args.contains("code") && args["code"].is_number_integer())
                code = args["code"].get<int>();
            app.exit(code);
        } else if (call.key == "plugin:process|restart") {
            app.restart();
        } else {
            return false;
        }
        call.respond(json(nullptr));
        return true;
    };
}

} // namespace qv
