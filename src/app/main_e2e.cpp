// Test-only entry: the program with WebKit automation allowed and a few commands that let
// journeys drive what a page alone cannot (events from a background thread, closing the
// window). The shipped program never allows automation and has none of these commands.
#include <app/startup.hpp>
#include <framework/app_context.hpp>
#include <framework/webview_app.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void note_to_exit_file(const std::string& line) {
    if (const char* f = std::getenv("QV_E2E_EXIT_FILE"))
        std::ofstream(f, std::ios::app) << line << "\n";
}

bool test_commands(qv::InvokeRequest& req, qv::AppHandle& app) {
    if (req.cmd == "e2e_emit") {
        // Events from a thread that is not the UI thread must arrive, in order.
        std::string event = req.args.value("event", "e2e:event");
        int count = req.args.value("count", 1);
        std::string text = req.args.value("text", "");
        std::thread([app, event, count, text]() mutable {
            for (int i = 0; i < count; ++i)
                app.emit(event, {{"i", i}, {"text", text}});
        }).detach();
        req.respond(nlohmann::json(nullptr));
        return true;
    }
    if (req.cmd == "e2e_channel") {
        // Channel messages from a thread that is not the UI thread must arrive in order, once.
        auto id = qv::channel_arg(req.args, "onEvent");
        if (!id) {
            req.respond(qv::err("no channel"));
            return true;
        }
        int count = req.args.value("count", 1);
        // "now": queued before the answer, so a journey knows every message is in.
        if (req.args.value("now", false)) {
            for (int i = 0; i < count; ++i)
                app.channel_send(*id, {{"i", i}});
        } else {
            std::thread([app, id = *id, count]() mutable {
                for (int i = 0; i < count; ++i)
                    app.channel_send(id, {{"i", i}});
            }).detach();
        }
        req.respond(nlohmann::json(nullptr));
        return true;
    }
    if (req.cmd == "e2e_mark") {
        note_to_exit_file(req.args.value("text", ""));
        req.respond(nlohmann::json(nullptr));
        return true;
    }
    if (req.cmd == "hold_workspace") {
        // Journeys learn which canvas the program holds for its end; the command runs as usual.
        const auto& state = req.args.contains("state") ? req.args["state"] : nlohmann::json();
        if (state.is_object() && state.contains("nodes") && state["nodes"].is_array() &&
            state.contains("camera") && state["camera"].is_object())
            note_to_exit_file("held " + std::to_string(state["nodes"].size()) + " " +
                              state["camera"].value("zoom", nlohmann::json(0)).dump());
        return false;
    }
    if (req.cmd == "hold_note" || req.cmd == "hold_preferences") {
        // Which note text and preferences the program holds for its end, in one line.
        note_to_exit_file("held " + req.cmd.substr(5) + " " + req.args.dump());
        return false;
    }
    if (req.cmd == "e2e_close") {
        app.close_window();
        req.respond(nlohmann::json(nullptr));
        return true;
    }
    return false;
}

// Journeys point the updater at a feed of their own, served with a certificate they made.
void adjust_context(qv::AppContext& c) {
#ifdef QV_E2E_VERSION
    // The test release: the same program reporting another version.
    c.version = QV_E2E_VERSION;
#endif
    if (const char* v = std::getenv("QV_E2E_UPDATE_ENDPOINT")) c.updater.endpoint = v;
    if (const char* v = std::getenv("QV_E2E_UPDATE_PUBKEY")) c.updater.pubkey = v;
    if (const char* v = std::getenv("QV_E2E_UPDATE_CA")) c.updater.ca_file = v;
    // Journeys that restart the program learn which version came up.
    if (std::getenv("QV_E2E_NOTE_START"))
        note_to_exit_file("start " + c.version + " " + std::to_string(::getpid()));
}

} // namespace

int main() {
    int code = qv::run(qv::RunOptions{
        .allow_automation = true,
        .test_commands = test_commands,
        .adjust_context = adjust_context,
        .on_forced_exit = [](int code) { note_to_exit_file("exit " + std::to_string(code)); }});
    note_to_exit_file("exit " + std::to_string(code));
    std::fflush(nullptr);
    std::_Exit(code);
}
