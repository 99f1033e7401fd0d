/*
 * Front-end skills commands. Status reads the skills home and always succeeds. Install and
 * uninstall run the user-requested paths with notices sent to stderr, and return null or the
 * joined error text.
 */
#include <skills/commands.hpp>

#include <skills/install.hpp>
#include <skills/status.hpp>
#include <skills/targets.hpp>
#include <skills/uninstall.hpp>

#include <iostream>

namespace qv::cmd {

Result<json> skills_status() {
    return json(skills_status_in(skills_home()));
}

Result<json> skills_install() {
    if (Status st = install_skills_for_user(std::cerr); !st) return err(st.error());
    return json(nullptr);
}

Result<json> skills_uninstall() {
    if (Status st = uninstall_skills(std::cerr); !st) return err(st.error());
    return json(nullptr);
}

} // namespace qv::cmd
