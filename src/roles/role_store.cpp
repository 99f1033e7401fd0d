#include <roles/role_store.hpp>

#include <roles/role_lock.hpp>
#include <roles/texts.hpp>

#include <core/durable_file.hpp>
#include <core/home.hpp>
#include <core/read_file.hpp>
#include <core/unicode.hpp>
#include <core/utf8.hpp>
#include <core/uuid.hpp>
#include <workspace/data_dir.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qv {

namespace fs = std::filesystem;

namespace {

// Each role file is replaced whole (replace_file), so a crash mid-write leaves the old text
// or the new one; a linked file is written where it points, as before. Callers hold the
// role's lock.
Status write_whole_file(const fs::path& file, std::string_view bytes) {
    DurableFileOptions options;
    options.follow_final_link = true;
    if (const auto failed = replace_file(file, bytes, options))
        return err(std::strerror(failed->code));
    return {};
}

Status write_role_files(const fs::path& folder, const Role& role,
                        std::string_view project_location) {
    auto text = role_to_json(role);
    if (!text) return err(text.error());
    if (Status st = write_whole_file(folder / texts::kRoleJson, *text); !st)
        return err(texts::kWriteRoleJson + st.error());
    const std::string instructions = role_text(role.prompt, project_location);
    if (Status st = write_whole_file(folder / texts::kClaudeMd, instructions); !st)
        return err(texts::kWriteClaudeMd + st.error());
    if (Status st = write_whole_file(folder / texts::kAgentsMd, instructions); !st)
        return err(texts::kWriteAgentsMd + st.error());
    return {};
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// What a role folder's role.json gives: a role; nothing (no file); a file that is there and
// can give no role however often it is read (`error` says why, `read_whole` when it was read
// and does not parse); or a read that failed just now (its text).
struct StoredRole {
    enum class State { Role, Missing, Unfit, Failed } state;
    std::optional<Role> role;
    std::string error;
    bool read_whole = false;
};

StoredRole read_role_file(const fs::path& file) {
    using State = StoredRole::State;
    FileText text = read_file_text(file);
    if (text.outcome == FileText::Outcome::Missing) return {State::Missing, {}, {}};
    if (text.outcome == FileText::Outcome::Read) {
        if (auto role = role_from_json(text.text)) return {State::Role, std::move(role), {}};
        return {State::Unfit, {}, {}, true};
    }
    // A failed read says nothing about the role; a FIFO, a folder or a file beyond the size
    // cap under the name is no role, whoever reads it.
    if (!text.unfit()) return {State::Failed, {}, std::move(text.error)};
    return {State::Unfit, {}, std::move(text.error), text.read_whole};
}

// A role.json that gives no role is left out of the listing with a log line, so the role does
// not vanish without a word. One read whole is the user's text: it is kept aside under a dated
// name, so that nothing writes over it. Anything else (a FIFO, a folder, a huge file) is not
// ours to move: it stays and is logged at each listing until it is repaired.
void leave_out(const fs::path& folder, const StoredRole& stored) {
    const fs::path file = folder / texts::kRoleJson;
    if (!stored.read_whole) {
        log_unreadable(file, stored.error, texts::kRoleNotListed);
        return;
    }
    RoleLock lock(folder.filename().native());
    // Read again under the lock: an update may have replaced it meanwhile.
    const StoredRole again = read_role_file(file);
    if (again.state != StoredRole::State::Unfit || !again.read_whole) return;
    keep_unreadable_aside(file, texts::kRoleNotListed, texts::kRoleNotListed);
}

} // namespace

Result<fs::path> roles_dir() {
    auto data = data_dir();
    if (!data) return err(data.error());
    return *data / "roles";
}

std::string home_dir_or_current() {
    return home_text().value_or(".");
}

bool is_valid_role_id(std::string_view id) {
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

Result<std::vector<Role>> list_roles(const fs::path& roles_folder) {
    std::vector<Role> roles;
    std::error_code ec;
    fs::directory_iterator it(roles_folder, ec);
    // By the errno value: the failure may be that no descriptor is free, and the sanitizer
    // build's check of a category's virtual call then fails too.
    if (ec.value() == ENOENT || ec.value() == ENOTDIR) return roles;
    if (ec) return err(std::string(texts::kReadRolesDir) + std::strerror(ec.value()));
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& folder = it->path();
        if (!is_folder(folder)) continue;
        // Writers killed mid-write leave their temporary files; none of a live process goes.
        remove_stale_temp_files(folder);
        auto stored = read_role_file(folder / texts::kRoleJson);
        if (stored.state == StoredRole::State::Role)
            roles.push_back(std::move(*stored.role));
        else if (stored.state == StoredRole::State::Unfit)
            leave_out(folder, stored);
        // A list without a role that is there would let a caller take it for gone.
        else if (stored.state == StoredRole::State::Failed)
            return err(texts::kReadRoleJson + folder.filename().native() + "': " + stored.error);
    }
    if (ec) return err(std::string(texts::kReadRolesDir) + std::strerror(ec.value()));
    std::stable_sort(roles.begin(), roles.end(),
                     [](const Role& a, const Role& b) { return a.name < b.name; });
    return roles;
}

Result<std::vector<Role>> read_roles() {
    auto folder = roles_dir();
    if (!folder) return err(folder.error());
    return list_roles(*folder);
}

Result<Role> create_role(std::string_view name, std::string_view prompt) {
    auto folder = roles_dir();
    if (!folder) return err(folder.error());
    const std::string location = home_dir_or_current();
    const std::string_view trimmed = trim_unicode_whitespace(name);
    if (trimmed.empty()) return err(texts::kRoleNameEmpty);

    Role role{new_uuid_v4(), std::string(trimmed), std::string(prompt)};
    const fs::path role_folder = *folder / role.id;
    RoleLock lock(role.id);
    std::error_code ec;
    fs::create_directories(role_folder, ec);
    if (ec) return err(texts::kCreateRoleDir + ec.message());
    if (Status st = write_role_files(role_folder, role, location); !st) {
        // The folder is new (its id was made just now) and holds only what this call wrote: a
        // role that failed to be made leaves no half of itself behind.
        fs::remove_all(role_folder, ec);
        return err(st.error());
    }
    return role;
}

Result<Role>
update_role_with(const fs::path& roles_folder, std::string_view project_location,
                 const std::string& id,
                 const std::function<Result<std::string>(const Role& stored)>& next_prompt) {
    const std::string missing = texts::no_role_with_id(id);
    if (!is_valid_role_id(id)) return err(missing);
    const fs::path role_folder = roles_folder / id;
    RoleLock lock(id);
    if (!is_folder(role_folder)) return err(missing);
    // A writer killed mid-update left its temporary files here; none of ours is writing now.
    remove_stale_temp_files(role_folder);
    const auto read = read_role_file(role_folder / texts::kRoleJson);
    if (read.state == StoredRole::State::Failed)
        return err(texts::kReadRoleJson + id + "': " + read.error);
    const auto& stored = read.role;
    if (!stored) return err(texts::kRoleUnreadable + id + "' is unreadable");

    auto prompt = next_prompt(*stored);
    if (!prompt) return err(prompt.error());
    Role role{id, stored->name, std::move(*prompt)};
    if (Status st = write_role_files(role_folder, role, project_location); !st)
        return err(st.error());
    return role;
}

Result<Role> update_role(const fs::path& roles_folder, std::string_view project_location,
                         const std::string& id, const std::string& prompt) {
    return update_role_with(roles_folder, project_location, id,
                            [&](const Role&) -> Result<std::string> { return prompt; });
}

Status remove_role_dir(const fs::path& roles_folder, const std::string& id) {
    if (!is_valid_role_id(id)) return err(std::strerror(EINVAL));
    RoleLock lock(id);
    std::error_code ec;
    const fs::path folder = roles_folder / id;
    // remove_all treats a missing path as done; deleting a role that is not there is an error.
    const auto st = fs::symlink_status(folder, ec);
    if (!fs::exists(st)) return err(std::strerror(ENOENT));
    // A role folder is a folder (or a link, removed as such); a plain file is left alone.
    if (!fs::is_directory(st) && !fs::is_symlink(st)) return err(std::strerror(ENOTDIR));
    fs::remove_all(folder, ec);
    if (ec) return err(ec.message());
    return {};
}

std::optional<std::string> role_dir_by_id(std::string_view id) {
    auto folder = roles_dir();
    if (!folder || !is_valid_role_id(id)) return std::nullopt;
    const fs::path role_folder = *folder / std::string(id);
    if (!is_folder(role_folder)) return std::nullopt;
    return to_valid_utf8(role_folder.native());
}

std::optional<Role> find_role_by_name(const std::vector<Role>& roles, std::string_view name) {
    if (name.empty()) return std::nullopt;
    for (const auto& role : roles)
        if (role.name == name) return role;
    return std::nullopt;
}

Result<std::optional<std::string>> role_folder_by_name(std::string_view name) {
    auto folder = roles_dir();
    if (!folder) return err(folder.error());
    const auto roles = list_roles(*folder);
    if (!roles) return err(roles.error());
    const auto role = find_role_by_name(*roles, name);
    if (!role) return err(texts::no_role_named(name));
    return role_dir_by_id(role->id);
}

} // namespace qv
