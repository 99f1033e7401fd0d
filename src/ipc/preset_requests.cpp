#include <ipc/handler.hpp>

#include <workspace/preferences.hpp>

namespace qv {

json ipc_preset(const IpcRequest& request, ServerContext&) {
    const std::string sub = request.text("sub");
    if (sub != "list") return wire::error_reply("unknown preset subcommand: " + sub);
    json presets = json::array();
    // Read anew on every call, so the reply follows the preferences file as it is now.
    const auto stored = agent_presets();
    if (!stored) return wire::error_reply(stored.error());
    for (const auto& p : *stored) {
        presets.push_back(json{{"command", p.command}, {"name", p.name}});
    }
    return wire::ok_reply(json{{"presets", std::move(presets)}});
}

} // namespace qv
