#include <app/startup.hpp>

#include <app/config.hpp>
#include <commands/events.hpp>
#include <commands/invoke_handler.hpp>
#include <commands/ipc_callbacks.hpp>
#include <core/start_trace.hpp>
#include <framework/plugins.hpp>
#include <framework/updater.hpp>
#include <framework/webview_app.hpp>
#include <ipc/ipc_server.hpp>
#include <ipc/run_folder.hpp>
#include <orchestrator/state.hpp>
#include <skills/install.hpp>
#include <terminal/pty_state.hpp>
#include <terminal/status_poller.hpp>
#include <update/recovery.hpp>
#include <workspace/connections.hpp>
#include <workspace/notes.hpp>
#include <workspace/pending_saves.hpp>

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace qv {
namespace {

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

struct ContextJob {
    const FrontendAssets* assets;
    AppContext context;
    bool ok = false;
};

// The context is built on a thread of its own with an 8 MiB stack, never on the main thread.
AppContext build_context_on_thread(const FrontendAssets& assets) {
    ContextJob job{&assets, {}, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<ContextJob*>(p);
            // Thread names are limited to 15 bytes; the full name is the constant below.
            static constexpr const char* kName = "quorvane-generate-context-thread";
            char shortname[16] = {};
            std::memcpy(shortname, kName, 15);
            pthread_setname_np(pthread_self(), shortname);
            try {
                j->context = generate_context(*j->assets);
                j->ok = true;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "generating the context failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "generating the context failed\n");
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.ok) fatal("the generated context failed during its creation");
    return std::move(job.context);
}

// The shared states start-up creates; the setup step passes further handles on.
struct SharedStates {
    std::shared_ptr<PtyState> pty;
    std::shared_ptr<NotesInner> notes;
    std::shared_ptr<ConnectionsState> connections;
    std::shared_ptr<PendingSaves> pending_saves;
};

// Runs once on the UI thread, with the window created and before the page's first call.
// `run_dir` receives the bridge's per-run folder, removed when the run ends.
void setup_app(WebviewApp& app, const SharedStates& states,
               const std::shared_ptr<std::filesystem::path>& run_dir) {
    if (Status s = install_skills(); !s)
        std::fprintf(stderr, "[Quorvane] install_skills failed (continuing): %s\n",
                     s.error().c_str());

    auto handle = std::make_shared<AppHandle>(app.handle());
    auto server =
        start_ipc_server(states.pty, states.notes, states.connections, make_ipc_callbacks(handle));
    if (!server) fatal("Quorvane IPC-Server konnte nicht starten: " + server.error());
    *run_dir = server.value()->run_dir();
    app.manage(std::move(server.value()));

    try {
        start_status_poller(handle, states.pty);
    } catch (const std::system_error& e) {
        fatal(std::string("failed to spawn thread: ") + e.what());
    }
}

} // namespace

int run(const RunOptions& options) {
    // Every terminal's reader grows its replay log and text in an arena of its own, where the
    // buffers it outgrew stay: with 30 terminals that held some 20 MiB nobody used. Two arenas
    // let the threads reuse each other's freed blocks; set before any thread starts.
    mallopt(M_ARENA_MAX, 2);
    start_mark("run");
    try {
        // An update a kill interrupted is finished before anything reads the program's files.
        update::recover_at_start("Quorvane");
        SharedStates states;
        states.pty = std::make_shared<PtyState>();
        // HOME (even empty), else USERPROFILE; without a home folder the current folder.
        states.notes = NotesInner::load();
        states.connections = std::make_shared<ConnectionsState>();
        states.pending_saves = std::make_shared<PendingSaves>();

        WebviewApp app;
        app.allow_automation(options.allow_automation);
        app.add_plugin(make_updater_plugin());
        app.add_plugin(make_opener_plugin());
        app.add_plugin(make_process_plugin());
        app.add_plugin(make_app_plugin());
        app.manage(states.pty);
        app.manage(states.notes);
        app.manage(states.connections);
        app.manage(states.pending_saves);
        // May wait up to 400 ms for a probe of the local model server.
        app.manage(std::make_shared<OrchestratorState>(
            OrchestratorState::make(states.pty, states.notes, states.connections)));
        app.manage(
            std::make_shared<AppEvents>(AppEvents{std::make_shared<AppHandle>(app.handle())}));
        auto run_dir = std::make_shared<std::filesystem::path>();
        app.set_setup([states, run_dir](WebviewApp& a) { setup_app(a, states, run_dir); });
        // The bridge's folder (the tool's copy, first on every terminal's PATH) is this run's
        // alone; a run that was killed leaves it to the next start, which removes it.
        // What the page could not save itself (the display went, and the page with it) is
        // written first.
        app.set_on_end([run_dir, pending = states.pending_saves, notes = states.notes] {
            for (const auto& failure : pending->write(*notes))
                std::fprintf(stderr, "[Quorvane] saving at the end failed: %s\n", failure.c_str());
            if (!run_dir->empty()) remove_run_dir(*run_dir);
        });
        if (options.on_forced_exit) app.set_on_forced_exit(options.on_forced_exit);
        AppHandle handle = app.handle();
        app.set_invoke_handler(
            [&options, handle](InvokeRequest&& req, const StateRegistry& registry) mutable {
                if (options.test_commands && options.test_commands(req, handle)) return true;
                return invoke_handler(std::move(req), registry);
            });
        start_mark("states");
        AppContext context = build_context_on_thread(embedded_assets());
        if (options.adjust_context) options.adjust_context(context);
        int code = app.run(context);
        if (code == 101) fatal("running the application failed");
        return code;
    } catch (const std::exception& e) {
        fatal(std::string("running the application failed: ") + e.what());
    } catch (...) {
        fatal("running the application failed");
    }
}

} // namespace qv
