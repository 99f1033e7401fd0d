/*
 * Gives asks the real clock: steady time and a blocking thread sleep, through one shared instance.
 */
#include <ipc/ask_clock.hpp>

#include <thread>

namespace qv {
namespace {

class RealAskClock final : public AskClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

} // namespace

std::shared_ptr<AskClock> real_ask_clock() {
    // Built once, on the first call; every caller then gets this same instance.
    static auto clock = std::make_shared<RealAskClock>();
    return clock;
}

} // namespace qv
