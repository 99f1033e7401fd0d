/*
 * Serves the updater commands. check runs the release check on a background thread and files each
 * release it finds under a new resource id. download, install and download_and_install look that
 * id up, copy its Pending out under the mutex, and run the work on another thread, reporting
 * progress through the caller's channel. resources|close drops an id and its download. The handler
 * and every background thread share the Updater through a shared_ptr: mutex guards the map, and
 * busy lets only one download or install run at a time.
 */
#include <framework/updater.hpp>

#include <core/json.hpp>
#include <update/release.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace qv {
namespace {

namespace fs = std::filesystem;

struct Pending {
    update::Release release;
    fs::path download; // a verified-signature download waiting for install, or empty
};

struct Updater {
    fs::path program;
    std::mutex mutex;
    std::map<std::uint64_t, Pending> updates; // resource id -> update
    std::uint64_t next_rid = 1;
    // Set by exchange before a download or install starts and cleared when its thread ends; close
    // leaves the file on disk while it is set.
    std::atomic<bool> busy{false};

    // Downloads still held when the last owner lets go are removed, with any failure absorbed by
    // ignore.
    ~Updater() {
        for (auto& [_, p] : updates)
            if (!p.download.empty()) fs::remove(p.download, ignore);
    }
    std::error_code ignore;
};

update::Options options_of(const UpdaterConfig& c) {
    update::Options o;
    o.ca_file = c.ca_file;
    return o;
}

std::optional<std::uint64_t> rid_arg(const json& args) {
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned())
        return std::nullopt;
    return args["rid"].get<std::uint64_t>();
}

// Work that may take long runs off the main thread; nothing thrown there escapes it. False
// (with the call answered) when no thread could be started.
bool in_background(std::function<Result<json>()> work,
                   const std::function<void(Result<json>)>& respond) {
    try {
        std::thread([work = std::move(work), respond] {
            // This stays "internal error" when work throws something that is not a std::exception.
            Result<json> r = err("internal error");
            try {
                r = work();
            } catch (const std::exception& e) {
                r = err(std::string("internal error: ") + e.what());
            } catch (...) {
            }
            respond(std::move(r));
        }).detach();
        return true;
    } catch (const std::system_error& e) {
        respond(err(std::string("cannot start the updater's thread: ") + e.what()));
        return false;
    }
}

update::Progress progress_to(AppHandle app, std::optional<std::uint64_t> channel) {
    update::Progress p;
    // Without a channel no progress callback is set.
    if (!channel) return p;
    std::uint64_t id = *channel;
    p.started = [app, id](std::optional<std::uint64_t> length) mutable {
        json data = json::object();
        if (length) data["contentLength"] = *length;
        app.channel_send(id, {{"event", "Started"}, {"data", data}});
    };
    p.chunk = [app, id](std::uint64_t n) mutable {
        app.channel_send(id, {{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    };
    p.finished = [app, id]() mutable { app.channel_send(id, {{"event", "Finished"}}); };
    return p;
}

bool handle(const std::shared_ptr<Updater>& u, PluginCall& call, const AppContext& context,
            AppHandle& app) {
    const std::string& key = call.key;
    if (key == "plugin:updater|check") {
        std::string endpoint = context.updater.endpoint;
        std::string version = context.version;
        auto options = options_of(context.updater);
        in_background(
            [u, endpoint, version, options]() -> Result<json> {
                auto found = update::check(endpoint, version, options);
                if (!found) {
                    std::fprintf(stderr, "[Quorvane] update check failed: %s\n",
                                 found.error().c_str());
                    return err(found.error());
                }
                if (!*found) return json(nullptr);
                const update::Release& r = **found;
                std::lock_guard lock(u->mutex);
                // Each release found gets a fresh id, even when a later check finds the same
                // release again; ids start at 1.
                std::uint64_t rid = u->next_rid++;
                u->updates[rid] = Pending{r, {}};
                // The feed's fields as read, never the feed itself: its shape is the sender's.
                json raw = {
                    {"version", r.version},
                    {"notes", r.notes},
                    {"pub_date", r.date},
                    {"platforms",
                     {{update::platform_key(), {{"url", r.url}, {"signature", r.signature}}}}}};
                return json{{"rid", rid},           {"currentVersion", r.current_version},
                            {"version", r.version}, {"date", r.date},
                            {"body", r.notes},      {"rawJson", std::move(raw)}};
            },
            call.respond);
        return true;
    }
    if (key == "plugin:resources|close") {
        auto rid = rid_arg(call.args);
        std::lock_guard lock(u->mutex);
        auto it = rid ? u->updates.find(*rid) : u->updates.end();
        if (it == u->updates.end()) {
            // Not one of ours: the resource table knows no other kind.
            call.respond(err("resource id " + (rid ? std::to_string(*rid) : "?") + " is invalid"));
            return true;
        }
        // While a download or install runs, the file stays on disk because the background thread
        // may still be using it.
        if (!it->second.download.empty() && !u->busy) fs::remove(it->second.download, u->ignore);
        u->updates.erase(it);
        call.respond(json(nullptr));
        return true;
    }
    bool download =
        key == "plugin:updater|download" || key == "plugin:updater|download_and_install";
    bool install = key == "plugin:updater|install" || key == "plugin:updater|download_and_install";
    if (!download && !install) return false;

    auto rid = rid_arg(call.args);
    Pending pending;
    {
        std::lock_guard lock(u->mutex);
        auto it = rid ? u->updates.find(*rid) : u->updates.end();
        if (it == u->updates.end()) {
            call.respond(err("resource id " + (rid ? std::to_string(*rid) : "?") + " is invalid"));
            return true;
        }
        // Copied so that the checks and the work below run without holding the mutex.
        pending = it->second;
    }
    // install on its own needs a file left behind by an earlier download call.
    if (!download && pending.download.empty()) {
        call.respond(err("the update has not been downloaded"));
        return true;
    }
    // exchange sets the flag and reports its earlier value in one step, so two calls cannot both
    // get past this point.
    if (u->busy.exchange(true)) {
        call.respond(err("an update is already being installed"));
        return true;
    }
    auto progress = progress_to(app, channel_arg(call.args, "onEvent"));
    std::string pubkey = context.updater.pubkey;
    auto options = options_of(context.updater);
    // rid is set here: an unset one would already have been refused by the lookup above.
    std::uint64_t id = *rid;
    bool started = in_background(
        [u, pending, progress, pubkey, options, id, download, install]() mutable -> Result<json> {
            struct Done {
                Updater& u;
                // Clears busy however the work leaves this scope, early error returns and
                // exceptions included.
                ~Done() { u.busy = false; }
            } done{*u};
            fs::path file = pending.download;
            if (download) {
                // A file from an earlier download is deleted and replaced rather than kept
                // alongside the new one.
                if (!file.empty()) fs::remove(file, u->ignore);
                auto got =
                    update::download(pending.release, u->program.parent_path(), progress, options);
                if (!got) return err(got.error());
                file = *got;
            }
            if (!install) {
                std::lock_guard lock(u->mutex);
                // If the id was closed during the download, nothing can install the file any more,
                // so it is removed.
                if (auto it = u->updates.find(id); it != u->updates.end())
                    it->second.download = file;
                else
                    fs::remove(file, u->ignore);
                return json(nullptr);
            }
            {
                std::lock_guard lock(u->mutex);
                // Forgotten before install because install removes the file, so neither close nor
                // the destructor touches it afterwards.
                if (auto it = u->updates.find(id); it != u->updates.end())
                    it->second.download.clear();
            }
            // install() removes the downloaded file whatever the outcome.
            auto s = update::install(file, pending.release, pubkey, u->program, options);
            if (!s) return err(s.error());
            return json(nullptr);
        },
        call.respond);
    // The thread that would have cleared it never ran.
    if (!started) u->busy = false;
    return true;
}

} // namespace

PluginHandler make_updater_plugin() {
    auto u = std::make_shared<Updater>();
    std::error_code ec;
    // If the link cannot be read, ec is set and program stays an empty path.
    u->program = fs::read_symlink("/proc/self/exe", ec);
    return [u](PluginCall& call, const AppContext& context, AppHandle& app) {
        return handle(u, call, context, app);
    };
}

} // namespace qv
