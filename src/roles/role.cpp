/*
 * Converts a Role to and from role.json and builds the instruction text written beside it. Reading
 * takes an object or a three-string array. For objects, top-level keys are counted during parsing,
 * so a repeated key can be caught.
 */
#include <roles/role.hpp>

#include <array>

namespace qv {

Result<std::string> role_to_json(const Role& role) {
    ordered_json j = ordered_json::object();
    j["id"] = role.id;
    j["name"] = role.name;
    j["prompt"] = role.prompt;
    return to_file_form(j);
}

std::optional<Role> role_from_json(std::string_view text) {
    static constexpr std::array<std::string_view, 3> kMembers = {"id", "name", "prompt"};
    // seen[i] counts the top-level occurrences of kMembers[i]. With {"id":"a","id":"b",...},
    // seen[0] becomes 2 and the object is refused.
    std::array<int, 3> seen{};
    auto count_members = [&](int depth, json::parse_event_t event, json& parsed) {
        // Depth 1 keeps nested keys with the same names out of the count.
        if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            for (std::size_t i = 0; i < kMembers.size(); ++i)
                if (key == kMembers[i]) ++seen[i];
        }
        return true;
    };
    if (!json_depth_within(text)) return std::nullopt;
    // With exceptions off, malformed text gives a discarded value instead of throwing.
    const json j = json::parse(text.begin(), text.end(), count_members, false);
    if (j.is_discarded()) return std::nullopt;

    if (j.is_array()) {
        // In the array form, position alone decides the field, in id, name, prompt order.
        if (j.size() != 3 || !j[0].is_string() || !j[1].is_string() || !j[2].is_string())
            return std::nullopt;
        return Role{j[0].get<std::string>(), j[1].get<std::string>(), j[2].get<std::string>()};
    }
    if (!j.is_object()) return std::nullopt;
    // Members not in kMembers are never counted and so never refused.
    for (int n : seen)
        if (n != 1) return std::nullopt;
    Role role;
    std::string* fields[] = {&role.id, &role.name, &role.prompt};
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
        const auto& v = j.at(std::string(kMembers[i]));
        if (!v.is_string()) return std::nullopt;
        *fields[i] = v.get<std::string>();
    }
    return role;
}

json role_summary(const Role& role) {
    return json{{"id", role.id}, {"name", role.name}};
}

std::string role_text(std::string_view prompt, std::string_view project_location) {
    std::string t = "<your_assigned_role>\n";
    t += prompt;
    t += "\n</your_assigned_role>\n"
         "\n"
         "<working_directory>\n"
         "IMPORTANT: You were started in this directory to receive the above role assignment.\n"
         "The actual project you should be working on is located at:\n";
    t += project_location;
    t += "\n</working_directory>\n";
    return t;
}

} // namespace qv
