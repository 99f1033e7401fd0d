#pragma once

// How the connection sends a reply, and what the reply holds while it waits for its reader.

#include <core/json.hpp>

#include <chrono>
#include <cstddef>

namespace qv {

// What a reply's value holds in memory, roughly: its texts and a node for each value.
std::size_t value_bytes(const json& v);

// 0 once the reply's line has been written, else the errno.
int send_reply(int fd, const json& reply, std::chrono::milliseconds silence);

// The client has closed the connection (or it broke): nobody reads a reply any more. A client
// that only ended its sending (shutdown for writing after its line) still reads.
bool hung_up(int fd);

} // namespace qv
