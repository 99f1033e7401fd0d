#pragma once

#include <chrono>
#include <memory>

namespace qv {

// Time as the ask sees it: the real steady clock, or a manual one in tests.
class AskClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~AskClock() = default;
    virtual time_point now() = 0;
    virtual void sleep(std::chrono::milliseconds d) = 0;
};

// The steady clock and a real sleep.
std::shared_ptr<AskClock> real_ask_clock();

} // namespace qv
