/*
 * Carries out the opener plugin's three commands: open a URL, open a file or folder, and show
 * items in the file manager. run matches the command key and checks the arguments. Launching goes
 * through GIO's default application for a URI. Showing items asks the session bus's file manager,
 * falling back to opening the first item's folder. The handler returns false for any other key so
 * the caller tries its next handler.
 */
#include <framework/plugins.hpp>

#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qv {
namespace {

Status launch_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        // Falls back to a fixed text should GIO fail without setting an error.
        std::string text = error ? error->message : "failed to open";
        g_clear_error(&error);
        return err(text);
    }
    return {};
}

std::string file_uri(const std::string& path) {
    GFile* f = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(f);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_object_unref(f);
    return out;
}

Status reveal_items(const std::vector<std::string>& paths) {
    // No paths: success without opening anything.
    if (paths.empty()) return {};
    for (const auto& p : paths)
        if (!std::filesystem::path(p).is_absolute()) return err("Not allowed to open path " + p);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& p : paths)
        g_variant_builder_add(&uris, "s", file_uri(p).c_str());
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
        // g_variant_new takes the builder and ends it, so only the path without a bus clears it;
        // the call waits up to 3000 ms, and the empty string is the startup id.
        GVariant* r = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
        g_object_unref(bus);
        if (r) {
            g_variant_unref(r);
            return {};
        }
    } else {
        g_variant_builder_clear(&uris);
    }
    g_clear_error(&error);
    // No file manager on the bus: open the folder that holds the first item instead.
    return launch_uri(file_uri(std::filesystem::path(paths.front()).parent_path().string()));
}

// Turns a Status into the command's answer: null on success, the error text otherwise.
Result<json> done(const Status& s) {
    if (!s) return err(s.error());
    return json(nullptr);
}

std::optional<Result<json>> run(const std::string& key, const json& args) {
    if (key == "plugin:opener|open_url") {
        std::string url = str_arg(args, "url").value_or("");
        auto with = str_arg(args, "with");
        // Any `with` application is refused, as is a URL that PermissionTable::url_allowed
        // rejects; the error names both.
        if (with || !PermissionTable::url_allowed(url))
            return Result<json>(
                err("Not allowed to open url " + url + (with ? " with " + *with : "")));
        return done(launch_uri(url));
    }
    if (key == "plugin:opener|open_path") {
        std::string path = str_arg(args, "path").value_or("");
        auto with = str_arg(args, "with");
        std::error_code ec;
        // Only what the user can name: an absolute path of an existing file or folder.
        bool ok = !with && !path.empty() && path.find('\0') == std::string::npos &&
                  std::filesystem::path(path).is_absolute() && std::filesystem::exists(path, ec);
        if (!ok)
            return Result<json>(
                err("Not allowed to open path " + path + (with ? " with " + *with : "")));
        return done(launch_uri(file_uri(path)));
    }
    if (key == "plugin:opener|reveal_item_in_dir") {
        std::vector<std::string> paths;
        // A "paths" array wins over "path"; non-string items are skipped, and neither key means no
        // paths, which succeeds.
        if (args.is_object() && args.contains("paths") && args["paths"].is_array()) {
            for (const auto& p : args["paths"])
                if (p.is_string()) paths.push_back(p.get<std::string>());
        } else if (auto p = str_arg(args, "path")) {
            paths.push_back(*p);
        }
        return done(reveal_items(paths));
    }
    return std::nullopt;
}

} // namespace

PluginHandler make_opener_plugin() {
    return [](PluginCall& call, const AppContext&, AppHandle&) {
        auto r = run(call.key, call.args);
        // Not an opener key: false lets the next handler take the call.
        if (!r) return false;
        call.respond(std::move(*r));
        return true;
    };
}

} // namespace qv
