#pragma once

#include <core/invoke.hpp>

#include <core/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace qv {

// The program's one command handler for the page's invoke calls. For a name it knows (exact,
// case-sensitive) it takes the arguments and handles, runs the body on the calling thread,
// answers the call exactly once and returns true. The assistant's exchanges with its model
// (quory_send, quory_summarize) are the exception: they return at once and are answered later,
// exactly once, from the assistant's worker thread, one after another in the order they came;
// a call with bad arguments is still answered at once. Any other name is left unanswered:
// false.
bool invoke_handler(InvokeRequest&& request, const StateRegistry& states);

// Runs `body` and answers `request` with its result, exactly once: a body that throws is
// answered with "command {name} failed: {what}", and a responder that throws is ignored.
void answer_invoke(InvokeRequest& request, const std::function<Result<json>()>& body);

// The names invoke_handler answers, in byte order.
std::vector<std::string> invoke_command_names();

} // namespace qv
