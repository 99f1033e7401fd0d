/*
 * Dispatches one invoke request from the page to a command body chosen by its name, and sends back
 * the body's answer. The bodies in commands() run on the calling thread. The bodies in exchanges()
 * only take their arguments and states there, then hand a job to the assistant's worker, so
 * waiting on a model does not hold the window. Each body reads its arguments and managed states
 * through a Call, and QV_TAKE ends the body with the first rejection it meets. guarded turns
 * anything a body throws into a failure text, and respond_once absorbs a failing responder.
 */
#include <commands/invoke_handler.hpp>

#include <commands/args.hpp>
#include <commands/events.hpp>
#include <commands/list_dir.hpp>
#include <ipc/ipc_server.hpp>
#include <orchestrator/commands.hpp>
#include <orchestrator/state.hpp>
#include <roles/commands.hpp>
#include <roles/recruit.hpp>
#include <skills/commands.hpp>
#include <terminal/commands.hpp>
#include <workspace/commands.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

namespace qv {

namespace {

// Everything one command body may take: its named arguments and the managed states.
class Call {
public:
    // m_cmd, m_args and m_states all refer to the request's command, its args and the registry
    // without owning them, so a Call must not outlive them. Here each Call lives only for one body
    // invocation.
    Call(std::string_view cmd, const json& args, const StateRegistry& states)
        : m_cmd(cmd), m_args(cmd, args), m_states(states) {}

    const InvokeArgs& args() const { return m_args; }

    // A managed state by type; `key` names it in the rejection when it is not managed.
    template <class T> Result<std::shared_ptr<T>> state(std::string_view key) const {
        // A type the registry does not hold comes back empty and becomes the not-managed rejection
        // that names `key`.
        if (auto s = m_states.get<T>()) return s;
        return not_managed(key);
    }

    // A managed state the body can do without.
    template <class T> std::shared_ptr<T> optional_state() const { return m_states.get<T>(); }

    // The application handle: the emitter that sends events to every window, wrapped so that
    // a failed send never turns into the command's failure.
    Result<std::shared_ptr<EventEmitter>> app() const {
        // A fresh safe wrapper is made on each call. An AppEvents whose emitter is null counts as
        // not managed, the same as a missing AppEvents.
        auto a = m_states.get<AppEvents>();
        if (a && a->emitter) return std::shared_ptr<EventEmitter>(make_safe_emitter(a->emitter));
        return not_managed("app");
    }

private:
    Error not_managed(std::string_view key) const {
        std::string text = "state not managed for field `";
        text.append(key)
            .append("` on command `")
            .append(m_cmd)
            .append("`. You must call `.manage()` before using this command");
        return err(std::move(text));
    }

    std::string_view m_cmd;
    InvokeArgs m_args;
    const StateRegistry& m_states;
};

// Takes one argument or handle into `var`, or ends the body with its rejection.
#define QV_TAKE(var, expr)                                                                         \
    auto var##_taken = (expr);                                                                     \
    if (!var##_taken) return Error{var##_taken.error()};                                           \
    auto& var = *var##_taken

using Body = Result<json> (*)(const Call&);

// A function-local static, so the table is built once on first use. std::less<> lets find take any
// string-like key without building a std::string.
const std::map<std::string, Body, std::less<>>& commands() {
    static const std::map<std::string, Body, std::less<>> table = {
        // Terminals.
        {"pty_spawn",
         [](const Call& c) -> Result<json> {
             // Handles are taken before arguments in each body. A call that lacks both a state and
             // an argument is therefore rejected for the state.
             QV_TAKE(app, c.app());
             QV_TAKE(state, c.state<PtyState>("state"));
             QV_TAKE(ipc, c.state<IpcServer>("ipc"));
             QV_TAKE(id, c.args().text("terminalId"));
             QV_TAKE(name, c.args().text("name"));
             QV_TAKE(rows, c.args().count16("rows"));
             QV_TAKE(cols, c.args().count16("cols"));
             QV_TAKE(command, c.args().optional_text("command"));
             QV_TAKE(role_id, c.args().optional_text("roleId"));
             // An empty roleId counts as no role. The plain spawn then runs with an event sink
             // built over the app emitter.
             Result<json> spawned = role_id && !role_id->empty()
                                        ? cmd::spawn_in_role(app, state, ipc.get(), id, name,
                                                             *role_id, command, rows, cols)
                                        : pty_spawn(state, ipc.get(), id, name, rows, cols, command,
                                                    make_pty_event_sink(app));
             // A page loaded again brings it back as a node of its own, not as a recruit.
             if (spawned) mark_page_terminal(*state, id);
             // A failed spawn is returned as it is, with no page-terminal mark.
             return spawned;
         }},
        {"pty_write",
         [](const Call& c) -> Result<json> {
             QV_TAKE(state, c.state<PtyState>("state"));
             QV_TAKE(id, c.args().text("terminalId"));
             QV_TAKE(data, c.args().text("data"));
             return pty_write(*state, id, data);
         }},
        {"pty_resize",
         [](const Call& c) -> Result<json> {
             QV_TAKE(state, c.state<PtyState>("state"));
             QV_TAKE(id, c.args().text("terminalId"));
             QV_TAKE(rows, c.args().count16("rows"));
             QV_TAKE(cols, c.args().count16("cols"));
             return pty_resize(*state, id, rows, cols);
         }},
        {"pty_kill",
         [](const Call& c) -> Result<json> {
             QV_TAKE(state, c.state<PtyState>("state"));
             QV_TAKE(id, c.args().text("terminalId"));
             return pty_kill(*state, id);
         }},
        {"pty_ack",
         [](const Call& c) -> Result<json> {
             QV_TAKE(state, c.state<PtyState>("state"));
             QV_TAKE(id, c.args().text("terminalId"));
             // Any whole number up to UINT32_MAX is accepted, including a float such as 1024.0.
             // Negative or fractional values are rejected.
             QV_TAKE(length, c.args().count32("length"));
             return pty_ack(*state, id, length);
         }},
        {"pty_replay",
         [](const Call& c) -> Result<json> {
             QV_TAKE(app, c.app());
             QV_TAKE(state, c.state<PtyState>("state"));
             QV_TAKE(id, c.args().text("terminalId"));
             // The shared_ptr `app` keeps the safe wrapper alive for the whole pty_replay call,
             // which takes it by reference.
             return pty_replay(*state, *app, id);
         }},
        {"pty_sessions",
         [](const Call& c) -> Result<json> {
             QV_TAKE(state, c.state<PtyState>("state"));
             return pty_sessions(*state);
         }},
        {"pty_get_scrollback",
         [](const Call& c) -> Result<json> {
             QV_TAKE(state, c.state<PtyState>("state"));
             QV_TAKE(id, c.args().text("terminalId"));
             return pty_get_scrollback(*state, id);
         }},

        // Notes store.
        {"note_get",
         [](const Call& c) -> Result<json> {
             QV_TAKE(store, c.state<NotesInner>("store"));
             QV_TAKE(name, c.args().text("name"));
             return cmd::note_get(*store, name);
         }},
        {"note_set",
         [](const Call& c) -> Result<json> {
             QV_TAKE(store, c.state<NotesInner>("store"));
             QV_TAKE(name, c.args().text("name"));
             QV_TAKE(content, c.args().text("content"));
             // A null or missing expected passes none. The temporary from optional_state lives
             // until the end of the full expression, so the raw PendingSaves pointer, null when
             // unmanaged, stays valid during note_set.
             QV_TAKE(expected, c.args().optional_text("expected"));
             return cmd::note_set(*store, name, content, expected,
                                  c.optional_state<PendingSaves>().get());
         }},
        {"hold_note",
         [](const Call& c) -> Result<json> {
             QV_TAKE(pending, c.state<PendingSaves>("pending"));
             QV_TAKE(name, c.args().text("name"));
             QV_TAKE(content, c.args().text("content"));
             // Unlike note_set, expected must be a string here, and PendingSaves must be managed.
             QV_TAKE(expected, c.args().text("expected"));
             return cmd::hold_note(*pending, name, content, expected);
         }},
        {"note_create",
         [](const Call& c) -> Result<json> {
             QV_TAKE(store, c.state<NotesInner>("store"));
             // Both name and content may be null or missing and pass as none.
             QV_TAKE(name, c.args().optional_text("name"));
             QV_TAKE(content, c.args().optional_text("content"));
             return cmd::note_create(*store, name, content);
         }},
        {"note_delete",
         [](const Call& c) -> Result<json> {
             QV_TAKE(store, c.state<NotesInner>("store"));
             QV_TAKE(name, c.args().text("name"));
             return cmd::note_delete(*store, name, c.optional_state<PendingSaves>().get());
         }},
        {"note_list",
         [](const Call& c) -> Result<json> {
             QV_TAKE(store, c.state<NotesInner>("store"));
             return cmd::note_list(*store);
         }},

        // Ropes.
        {"connect_nodes",
         [](const Call& c) -> Result<json> {
             QV_TAKE(app, c.app());
             QV_TAKE(state, c.state<ConnectionsState>("state"));
             QV_TAKE(a, c.args().text("a"));
             QV_TAKE(b, c.args().text("b"));
             return cmd::connect_nodes(*app, *state, a, b);
         }},
        {"disconnect_nodes",
         [](const Call& c) -> Result<json> {
             QV_TAKE(app, c.app());
             QV_TAKE(state, c.state<ConnectionsState>("state"));
             QV_TAKE(a, c.args().text("a"));
             QV_TAKE(b, c.args().text("b"));
             return cmd::disconnect_nodes(*app, *state, a, b);
         }},
        {"connections_list",
         [](const Call& c) -> Result<json> {
             QV_TAKE(state, c.state<ConnectionsState>("state"));
             return cmd::connections_list(*state);
         }},

        // Data folder files.
        {"get_preferences", [](const Call&) { return cmd::get_preferences(); }},
        {"set_preferences",
         [](const Call& c) -> Result<json> {
             // The key must be present, but any JSON value is accepted, null included.
             QV_TAKE(value, c.args().value("value"));
             return cmd::set_preferences(value, c.optional_state<PendingSaves>().get());
         }},
        {"hold_preferences",
         [](const Call& c) -> Result<json> {
             QV_TAKE(pending, c.state<PendingSaves>("pending"));
             QV_TAKE(value, c.args().value("value"));
             return cmd::hold_preferences(*pending, value);
         }},
        {"data_dir_path", [](const Call&) { return cmd::data_dir_path(); }},
        {"save_workspace",
         [](const Call& c) -> Result<json> {
             QV_TAKE(state, c.args().value("state"));
             return cmd::save_workspace(state, c.optional_state<PendingSaves>().get());
         }},
        {"hold_workspace",
         [](const Call& c) -> Result<json> {
             QV_TAKE(pending, c.state<PendingSaves>("pending"));
             QV_TAKE(state, c.args().value("state"));
             return cmd::hold_workspace(*pending, state);
         }},
        {"load_workspace", [](const Call&) { return cmd::load_workspace(); }},

        // File-tree nodes.
        {"list_dir",
         [](const Call& c) -> Result<json> {
             // list_dir's failure ends the body through QV_TAKE. Its entries are only converted to
             // JSON on success.
             QV_TAKE(path, c.args().text("path"));
             QV_TAKE(entries, list_dir(path));
             return to_json_value(entries);
         }},

        // Roles.
        {"roles_list", [](const Call&) { return cmd::roles_list(); }},
        {"roles_create",
         [](const Call& c) -> Result<json> {
             QV_TAKE(name, c.args().text("name"));
             QV_TAKE(prompt, c.args().text("prompt"));
             return cmd::roles_create(name, prompt);
         }},
        {"recruit_terminal",
         [](const Call& c) -> Result<json> {
             QV_TAKE(app, c.app());
             QV_TAKE(state, c.state<PtyState>("state"));
             QV_TAKE(ipc, c.state<IpcServer>("ipc"));
             QV_TAKE(name, c.args().text("name"));
             QV_TAKE(role_id, c.args().optional_text("roleId"));
             QV_TAKE(command, c.args().optional_text("command"));
             // Either of role_id and command may be none when handed to recruit_terminal.
             return cmd::recruit_terminal(app, state, ipc.get(), name, role_id, command);
         }},

        // Skills.
        {"skills_status", [](const Call&) { return cmd::skills_status(); }},
        {"skills_install", [](const Call&) { return cmd::skills_install(); }},
        {"skills_uninstall", [](const Call&) { return cmd::skills_uninstall(); }},

        // The assistant's status only reads the choice made at start; the exchanges with the
        // model run on its worker (see exchanges()).
        {"quory_status",
         [](const Call& c) -> Result<json> {
             QV_TAKE(state, c.state<OrchestratorState>("state"));
             return quory_status(*state);
         }},
    };
    return table;
}

// An assistant exchange: its arguments and handles are taken on the calling thread, so a bad
// call is answered at once; `run` then goes to the assistant's worker.
struct Exchange {
    // Shared ownership keeps the OrchestratorState alive until the posted job has run, even if the
    // registry drops it.
    std::shared_ptr<OrchestratorState> state;
    // Runs later on the worker, against the state held above.
    std::function<Result<json>(OrchestratorState&)> run;
};

using ExchangeBody = Result<Exchange> (*)(const Call&);

// Minutes of waiting on a model must not hold the window: these answer later, from the worker,
// in the order they came.
const std::map<std::string, ExchangeBody, std::less<>>& exchanges() {
    // Built once on first use, like commands(). Names here must not also appear in commands(), or
    // that body would win.
    static const std::map<std::string, ExchangeBody, std::less<>> table = {
        {"quory_send",
         [](const Call& c) -> Result<Exchange> {
             QV_TAKE(state, c.state<OrchestratorState>("state"));
             QV_TAKE(message, c.args().text("message"));
             // message is captured by copy, because the Call and the request's args may be gone by
             // the time the worker runs this.
             return Exchange{state,
                             [message](OrchestratorState& s) { return quory_send(s, message); }};
         }},
        {"quory_summarize",
         [](const Call& c) -> Result<Exchange> {
             QV_TAKE(state, c.state<OrchestratorState>("state"));
             QV_TAKE(name, c.args().text("terminalName"));
             return Exchange{state,
                             [name](OrchestratorState& s) { return quory_summarize(s, name); }};
         }},
    };
    return table;
}

// What a body throws becomes the call's failure text.
template <class T, class F> Result<T> guarded(const std::string& cmd, const F& body) {
    // The template parameter T lets the same guard serve Result<json> bodies and Result<Exchange>
    // bodies.
    try {
        return body();
    } catch (const std::exception& e) {
        return err("command " + cmd + " failed: " + e.what());
    } catch (...) {
        return err("command " + cmd + " failed: unknown error");
    }
}

// A request with no responder set gets nothing sent, and the answer is dropped.
void respond_once(InvokeRequest& request, Result<json> answer) {
    try {
        if (request.respond) request.respond(std::move(answer));
    } catch (...) {
        // A responder that fails has lost its page; the call counts as answered.
    }
}

void start_exchange(InvokeRequest&& request, ExchangeBody body, const StateRegistry& states) {
    // The taking step is guarded too. A throw while reading arguments or states is answered at
    // once, like a rejection.
    auto taken = guarded<Exchange>(request.cmd,
                                   [&] { return body(Call(request.cmd, request.args, states)); });
    // A rejected exchange posts nothing to the worker.
    if (!taken) return respond_once(request, Error{taken.error()});
    // The worker reference is taken here, before *taken is moved into the job below.
    AssistantWorker& worker = taken->state->worker();
    // The job owns the request and the state's handle: neither may end before it has run.
    AssistantWorker::Job job = [request = std::move(request),
                                exchange = std::move(*taken)]() mutable {
        // answer_invoke guards run on whichever thread the job ends up on, so a throw there still
        // answers the page.
        answer_invoke(request, [&] { return exchange.run(*exchange.state); });
    };
    // Without a thread to be had, the exchange runs here, as it would have to anyway.
    if (!worker.post(job)) job();
}

#undef QV_TAKE

} // namespace

// Names from both tables are sorted as one list, because each map is only ordered on its own.
std::vector<std::string> invoke_command_names() {
    std::vector<std::string> out;
    for (const auto& [name, body] : commands())
        out.push_back(name);
    for (const auto& [name, body] : exchanges())
        out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

void answer_invoke(InvokeRequest& request, const std::function<Result<json>()>& body) {
    // The answer is made first and sent once, outside the catch: a body that throws still
    // answers the page (with a text that says so) and the app goes on.
    respond_once(request, guarded<json>(request.cmd, body));
}

// Returns false only when neither table knows the command. In that case the request is left
// unanswered and unmoved, still usable by the caller.
bool invoke_handler(InvokeRequest&& request, const StateRegistry& states) {
    const auto& table = commands();
    if (auto it = table.find(request.cmd); it != table.end()) {
        // Building the Call happens inside the guarded lambda, so it is covered by the same answer
        // path as the body.
        answer_invoke(request, [&] { return it->second(Call(request.cmd, request.args, states)); });
        return true;
    }
    const auto& later = exchanges();
    auto it = later.find(request.cmd);
    if (it == later.end()) return false;
    // The request is moved from here, and the caller must not use it after a true return.
    start_exchange(std::move(request), it->second, states);
    return true;
}

} // namespace qv
