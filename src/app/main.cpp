#include <app/startup.hpp>

#include <cstdio>
#include <cstdlib>

int main() {
    int code = qv::run(qv::RunOptions{});
    // Readers, the poller and the bridge still run: end the process without tearing down
    // statics under them.
    std::fflush(nullptr);
    std::_Exit(code);
}
