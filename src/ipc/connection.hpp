#pragma once

#include <ipc/connection_gate.hpp>
#include <ipc/handler.hpp>

#include <string>

namespace qv {

// The request view of a parsed line: the five keys every request may carry, read as texts.
IpcRequest make_ipc_request(const json& body);

// The reply line for one raw request line: UTF-8 and syntax check, token check, dispatch.
std::string reply_for_request_line(const std::string& line, ServerContext& context);

// Serves one request on an accepted connection and closes it: reads its line within the gate's
// time and byte limits, checks the token, counts it against its terminal, dispatches it, and
// writes the reply unless the caller's terminal has been killed meanwhile. Never throws:
// whatever fails closes this connection alone, without a reply.
void handle_ipc_connection(ConnectionGate::Unidentified& c, ServerContext& context,
                           ConnectionGate& gate) noexcept;

} // namespace qv
