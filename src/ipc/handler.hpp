#pragma once

// The shape every request handler of the bridge has. One file per request family defines its
// handlers; dispatch.cpp maps command names to them in one table, which also says which
// requests change nothing.

#include <core/json.hpp>
#include <ipc/ask_clock.hpp>
#include <ipc/callbacks.hpp>
#include <ipc/wire.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class AskTurns;
class IpcServer;
class PtyState;
class NotesInner;
class ConnectionsState;

// Every top-level request key some handler reads. The connection keeps nothing else of a line
// once it is parsed, so a key a handler starts to read must be added here.
inline constexpr std::string_view kRequestKeys[] = {
    "batch", "cmd",  "command", "content",    "from",   "limit",  "name",
    "new",   "none", "offset",  "old",        "preset", "prompt", "recruit",
    "role",  "sub",  "target",  "terminalId", "to",     "token"};

// One authorised request as the connection read it.
struct IpcRequest {
    // The whole parsed request. Read keys through text() or with type checks: a key of the
    // wrong type counts as missing.
    const json& body;
    std::string command;
    std::string token;
    // The caller: the terminal the token was issued for.
    std::string terminal_id;
    std::string target;
    std::string prompt;

    // Whether the caller is still there to read the reply (its terminal runs with this token
    // and it has not hung up); empty: always. A long request stops when it says no.
    std::function<bool()> caller_present = {};

    // The text under `key`, or "" when it is missing or of another type.
    std::string text(const char* key) const { return wire::text_field(body, key); }
};

std::shared_ptr<AskTurns> make_ask_turns();

// Everything a handler may use, shared by every connection of the server.
struct ServerContext {
    std::shared_ptr<IpcServer> server;
    std::shared_ptr<PtyState> pty;
    std::shared_ptr<NotesInner> notes;
    std::shared_ptr<ConnectionsState> connections;
    // Null when the server runs without callbacks.
    std::shared_ptr<const IpcCallbacks> callbacks;
    std::shared_ptr<AskClock> clock;
    // Whose turn it is at each target; shared by every copy of the context.
    std::shared_ptr<AskTurns> turns = make_ask_turns();

    // The callbacks, each a no-op when absent. Call them with no lock held.
    OutputSink make_output_sink(const std::string& terminal_id) const;
    void terminal_added(const std::string& terminal_id, const std::string& name) const;
    void terminal_removed(const std::string& terminal_id) const;
    void connections_changed() const;

    // The terminal `caller` means by a display name (exact, byte for byte): among several of
    // that name the caller's roped peer comes first, so a same-named stranger never shadows
    // it; without such a peer, the first session of that name in the table's order.
    std::optional<std::string> terminal_named(const std::string& caller,
                                              const std::string& name) const;
};

// A handler returns the complete reply: wire::ok_reply(result) or wire::error_reply(text).
// It must not throw for bad input; anything it throws closes the connection without a reply.
using IpcHandler = json (*)(const IpcRequest& request, ServerContext& context);

// The reply for an authorised request: routed by "command" (and "batch" / "sub") to its
// handler; "unknown command: <command>" for anything else.
json dispatch_ipc_request(const IpcRequest& request, ServerContext& context);

// Whether a request changes nothing, so that serving it twice does no harm: the tool's busy
// retry may send it again even after the bridge served it.
bool may_send_again(const json& body);

// Handlers of this library, by family file.
json ipc_list(const IpcRequest& request, ServerContext& context);      // list_check.cpp
json ipc_check(const IpcRequest& request, ServerContext& context);     // list_check.cpp
json ipc_ask(const IpcRequest& request, ServerContext& context);       // ask.cpp
json ipc_ask_batch(const IpcRequest& request, ServerContext& context); // ask_batch.cpp
json ipc_note(const IpcRequest& request, ServerContext& context);      // note_requests.cpp
json ipc_connect(const IpcRequest& request, ServerContext& context);   // connect_dismiss.cpp
json ipc_dismiss(const IpcRequest& request, ServerContext& context);   // connect_dismiss.cpp
json ipc_preset(const IpcRequest& request, ServerContext& context);    // preset_requests.cpp

json ipc_role(const IpcRequest& request, ServerContext& context);        // role_requests.cpp
json ipc_role_assign(const IpcRequest& request, ServerContext& context); // role_assign.cpp
json ipc_recruit(const IpcRequest& request, ServerContext& context);     // recruit_requests.cpp

} // namespace qv
