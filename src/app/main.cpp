#include <app/startup.hpp>

int main() {
    return qv::run(qv::RunOptions{});
}
