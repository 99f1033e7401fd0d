#include "run_cli.hpp"

#include <update/recovery.hpp>

#include <cstdio>

int main(int argc, char** argv) {
    try {
        qv::update::recover_at_start("quorvane");
        return qv::cli::run_cli(argc, argv);
    } catch (...) {
        // Out of memory is the only thing left that throws; never abort with a core dump.
        std::fputs("quorvane: internal error\n", stderr);
        return 1;
    }
}
