#pragma once

#include <core/result.hpp>

#include <functional>

namespace qv {

// Runs `body` on a thread that is detached from its creation on. A std::thread detached after
// it started can finish before its creator gets to detach it; if the process ends in that
// moment the thread was neither joined nor detached, which thread checkers report as a leak.
// The error is the system's text; `body` must not throw (what it throws ends the process).
Status start_detached_thread(std::function<void()> body);

} // namespace qv
