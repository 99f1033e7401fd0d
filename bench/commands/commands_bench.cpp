// The page's commands run on the UI thread, so their cost is the window's stutter. Figures for
// opening a large folder in a file-tree node (list_dir with its Unicode lower-case sort) and
// for the handler's own share of a call (argument taking and dispatch), beside budgets.

#include <commands/events.hpp>
#include <commands/invoke_handler.hpp>
#include <commands/list_dir.hpp>
#include <workspace/notes.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void row(const std::string& what, double value, double budget, const char* unit) {
    std::printf("%-40s %10.3f %s   budget %8.1f %s   ratio %5.2f\n", what.c_str(), value, unit,
                budget, unit, value / budget);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base == '/' ? base : "/tmp") + "/qvbench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path root(tmpl);

    // Mixed-case, partly non-ASCII names, one in ten a folder: the sort's realistic work.
    for (int count : {1000, 10000}) {
        const auto folder = root / std::to_string(count);
        std::filesystem::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            std::string name =
                (i % 3 ? "File_" : "\xC3\x84rger-") + std::to_string(i * 7919 % count);
            if (i % 10 == 0)
                std::filesystem::create_directory(folder / name);
            else
                std::ofstream(folder / (name + ".TXT"));
        }
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
            auto start = Clock::now();
            auto listed = qv::list_dir(folder.string());
            times.push_back(ms_since(start));
            if (!listed || listed->size() != static_cast<std::size_t>(count)) return 1;
        }
        row("list_dir, " + std::to_string(count) + " entries, median", median(times),
            count == 1000 ? 16.0 : 150.0, "ms");
    }

    // The handler's share: note_get through invoke_handler against the body alone.
    auto notes = qv::NotesInner::load(root / "notes");
    if (!notes->write("Plan", std::string(256, 'p'))) return 1;
    qv::StateRegistry states;
    states.manage(notes);
    states.manage(
        std::make_shared<qv::AppEvents>(qv::AppEvents{std::make_shared<qv::NullEmitter>()}));
    const int calls = 20000;
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        qv::InvokeRequest req{"note_get", {{"name", "Plan"}}, [](qv::Result<qv::json>) {}};
        qv::invoke_handler(std::move(req), states);
    }
    const double through_handler = ms_since(start) * 1000.0 / calls;
    start = Clock::now();
    for (int i = 0; i < calls; ++i)
        (void)notes->read("Plan");
    const double body_alone = ms_since(start) * 1000.0 / calls;
    row("note_get through invoke_handler", through_handler, 50.0, "us");
    row("  the handler's own share", through_handler - body_alone, 20.0, "us");

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
