// Test-only entry: the shipped program never allows automation.
#include <app/startup.hpp>

int main() {
    return qv::run(qv::RunOptions{.allow_automation = true});
}
