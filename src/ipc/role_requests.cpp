/*
 * Serves the bridge's role requests. ipc_role picks a handler by the request's "sub" text, and
 * each handler answers with one ok_reply or error_reply. Every handler that names a role first
 * resolves it by name in the current list, so an unknown name gets the same refusal from each.
 * Changes are addressed by the role's id rather than its name. An edit recomputes its replacement
 * from the stored prompt handed to update_role_with.
 */
#include <ipc/handler.hpp>

#include <roles/role_store.hpp>
#include <roles/texts.hpp>

namespace qv {
namespace {

// Shared by show, write, edit and delete, so that each reports an unknown name with the same text.
json no_role_named(const std::string& name) {
    return wire::error_reply(texts::no_role_named(name));
}

json role_list() {
    auto folder = roles_dir();
    if (!folder) return wire::error_reply(folder.error());
    const auto listed = list_roles(*folder);
    if (!listed) return wire::error_reply(listed.error());
    json roles = json::array();
    for (const auto& role : *listed)
        roles.push_back(role_summary(role));
    return wire::ok_reply(json{{"roles", std::move(roles)}});
}

json role_show(const std::string& name) {
    auto roles = read_roles();
    if (!roles) return wire::error_reply(roles.error());
    const auto role = find_role_by_name(*roles, name);
    if (!role) return no_role_named(name);
    return wire::ok_reply(json{{"name", role->name}, {"prompt", role->prompt}});
}

json role_create(const IpcRequest& request) {
    auto role = create_role(request.text("name"), request.text("prompt"));
    if (!role) return wire::error_reply(role.error());
    return wire::ok_reply(json{{"id", role->id}, {"name", role->name}});
}

json role_write(const IpcRequest& request, const std::string& name) {
    auto folder = roles_dir();
    if (!folder) return wire::error_reply(folder.error());
    const auto roles = list_roles(*folder);
    if (!roles) return wire::error_reply(roles.error());
    const auto role = find_role_by_name(*roles, name);
    if (!role) return no_role_named(name);
    folder = roles_dir();
    if (!folder) return wire::error_reply(folder.error());
    // The update goes to the id resolved above, so the name only selects the role. The reply
    // carries the name that update_role returned.
    auto updated = update_role(*folder, home_dir_or_current(), role->id, request.text("prompt"));
    if (!updated) return wire::error_reply(updated.error());
    return wire::ok_reply(json{{"name", updated->name}});
}

json role_edit(const IpcRequest& request, const std::string& name) {
    auto folder = roles_dir();
    if (!folder) return wire::error_reply(folder.error());
    const std::string location = home_dir_or_current();
    const auto roles = list_roles(*folder);
    if (!roles) return wire::error_reply(roles.error());
    const auto role = find_role_by_name(*roles, name);
    if (!role) return no_role_named(name);
    const std::string old_text = request.text("old");
    const std::string new_text = request.text("new");
    // Built once so that the early check and the check inside the update give the same text.
    const std::string not_found = "'" + old_text + "' not found in role '" + name + "'";
    // Refuses early, before update_role_with is called. An empty old text is refused because find
    // would match it at position 0, and the edit would then insert the new text at the front.
    if (old_text.empty() || role->prompt.find(old_text) == std::string::npos)
        return wire::error_reply(not_found);
    // The replacement is made on the prompt as stored when the role's lock is held, so an
    // edit that arrives at the same time is never lost.
    auto updated = update_role_with(*folder, location, role->id,
                                    [&](const Role& stored) -> Result<std::string> {
                                        // Only the first match is replaced: prompt "be brief, be
                                        // brief", old "brief" and new "short" give "be short, be
                                        // brief". The search is repeated because the stored prompt
                                        // may differ from the one checked above.
                                        const auto at = stored.prompt.find(old_text);
                                        if (at == std::string::npos) return err(not_found);
                                        std::string prompt = stored.prompt;
                                        prompt.replace(at, old_text.size(), new_text);
                                        return prompt;
                                    });
    if (!updated) return wire::error_reply(updated.error());
    return wire::ok_reply(json{{"name", updated->name}});
}

json role_delete(const std::string& name) {
    auto folder = roles_dir();
    if (!folder) return wire::error_reply(folder.error());
    const auto roles = list_roles(*folder);
    if (!roles) return wire::error_reply(roles.error());
    const auto role = find_role_by_name(*roles, name);
    // An id from role.json is joined onto the roles folder only when it is one plain component.
    if (!role || !is_valid_role_id(role->id)) return no_role_named(name);
    if (Status st = remove_role_dir(*folder, role->id); !st)
        return wire::error_reply("delete role dir: " + st.error());
    // The reply echoes the requested name, not the one read from the stored role.
    return wire::ok_reply(json{{"name", name}});
}

} // namespace

json ipc_role(const IpcRequest& request, ServerContext&) {
    const std::string sub = request.text("sub");
    const std::string name = request.text("name");
    if (sub == "list") return role_list();
    if (sub == "show") return role_show(name);
    if (sub == "create") return role_create(request);
    if (sub == "write") return role_write(request, name);
    if (sub == "edit") return role_edit(request, name);
    if (sub == "delete") return role_delete(name);
    // Any other sub text, including an empty one, gets this refusal. The server context is not
    // used by any role request.
    return wire::error_reply("unknown role subcommand: " + sub);
}

} // namespace qv
