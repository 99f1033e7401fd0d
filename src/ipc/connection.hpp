#pragma once

#include <ipc/handler.hpp>

#include <string>

namespace qv {

// The request view of a parsed line: the five keys every request may carry, read as texts.
IpcRequest make_ipc_request(const json& body);

// The reply line for one raw request line: UTF-8 and syntax check, token check, dispatch.
std::string reply_for_request_line(const std::string& line, ServerContext& context);

// Serves one request on an accepted connection and closes it. Never throws: whatever fails
// closes this connection alone, without a reply.
void handle_ipc_connection(int fd, ServerContext& context) noexcept;

} // namespace qv
