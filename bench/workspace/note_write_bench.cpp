// Note save latency: the front end saves a note 600 ms after its last keystroke and agents
// write notes through the bridge, so a slow write shows up as lag everywhere. Prints the
// figures beside budgets; run it on the disk the data folder lives on (TMPDIR is used).

#include <workspace/notes.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void row(const char* what, double value, double budget) {
    std::printf("%-34s %9.3f ms   budget %7.1f ms   ratio %5.2f\n", what, value, budget,
                value / budget);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base == '/' ? base : "/tmp") + "/qvbench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder(tmpl);
    auto store = qv::NotesInner::load(folder / "notes");

    std::vector<double> small;
    const std::string text(2048, 'n');
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (!store->write("Plan", text + std::to_string(i))) return 1;
        small.push_back(ms_since(start));
    }

    std::string big;
    while (big.size() < (1 << 20))
        big += "- [ ] a line of a long plan, item " + std::to_string(big.size()) + "\n";
    big += "TAIL";
    if (!store->write("Big", big)) return 1;
    std::vector<double> edits;
    const int edit_rounds = std::max(5, rounds / 10);
    for (int i = 0; i < edit_rounds; ++i) {
        auto start = Clock::now();
        // The edit's search runs to the note's end, its worst case.
        if (!store->edit("Big", i % 2 ? "TAIL2" : "TAIL", i % 2 ? "TAIL" : "TAIL2")) return 1;
        edits.push_back(ms_since(start));
    }

    std::printf("note write, 2 KB note, %d writes (fsync before rename)\n", rounds);
    row("  median", percentile(small, 0.5), 10.0);
    row("  p99", percentile(small, 0.99), 50.0);
    std::printf("edit of a %.1f MB note, %d edits\n", static_cast<double>(big.size()) / (1 << 20),
                edit_rounds);
    row("  median", percentile(edits, 0.5), 100.0);
    row("  worst", percentile(edits, 1.0), 250.0);

    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
