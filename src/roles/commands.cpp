/*
 * Thin wrappers that hand role store results to the front end as JSON, cut down to each role's id
 * and name.
 */
#include <roles/commands.hpp>

#include <roles/role_store.hpp>

namespace qv::cmd {

Result<json> roles_list() {
    auto roles = read_roles();
    // Store errors pass through unchanged.
    if (!roles) return err(roles.error());
    json out = json::array();
    for (const auto& role : *roles)
        out.push_back(role_summary(role));
    return out;
}

Result<json> roles_create(const std::string& name, const std::string& prompt) {
    auto role = create_role(name, prompt);
    if (!role) return err(role.error());
    return role_summary(*role);
}

} // namespace qv::cmd
