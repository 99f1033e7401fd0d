/*
 * Checks that the notes store stays consistent when several threads use it at once. The first test
 * runs editors, appenders and one whole-note writer against a single note. A barrier holds the
 * second half of every editor's and appender's rounds until the writer has finished, so only that
 * later work must survive. It then compares the in-memory text with the file. The second test has
 * threads create unnamed notes whose headings mostly clash, and requires every chosen name to be
 * distinct and to hold its own text on disk.
 */
#include "workspace_env.hpp"

#include <workspace/notes.hpp>

#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

namespace qv::test {
namespace {

// Counts non-overlapping matches because the search resumes past each whole match: "aa" is found 2
// times in "aaaa", not 3.
std::size_t count_of(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size()))
        ++n;
    return n;
}

// Editors and appenders run against one note while a writer replaces it whole. Once the
// writer has stopped, every later edit and append must survive, and the file must equal the
// map's entry: a lost update or two writes crossing on the temporary file shows up here.
TEST(NotesThreaded, EditsAppendsAndWritesOfOneNoteLoseNothing) {
    TempDir t;
    auto store = NotesInner::load(t.path());
    constexpr int kEditors = 3, kAppenders = 3, kRounds = 40, kWrites = 30;
    // Every whole write restores one marker line per editor, so editors always find their marker;
    // header(2) is "W2\n[e0]\n[e1]\n[e2]\n". A write also wipes earlier x's and appends, which is
    // why only work done after the barrier is checked.
    auto header = [&](int k) {
        std::string s = "W" + std::to_string(k) + "\n";
        for (int e = 0; e < kEditors; ++e)
            s += "[e" + std::to_string(e) + "]\n";
        return s;
    };
    ASSERT_TRUE(store->write("n", header(0)).ok());

    // Seven parties: 3 editors, 3 appenders and the writer, which arrives only after its 30th
    // write. So rounds 40..79 of the others all start after the last whole write.
    std::barrier writer_done(kEditors + kAppenders + 1);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int e = 0; e < kEditors; ++e) {
        threads.emplace_back([&, e] {
            const std::string marker = "[e" + std::to_string(e) + "]";
            for (int i = 0; i < 2 * kRounds; ++i) {
                if (i == kRounds) writer_done.arrive_and_wait();
                // An edit changes the first match, so the marker stays and the run of x's after it
                // grows by one each time.
                if (!store->edit("n", marker, marker + "x")) ++failures;
            }
        });
    }
    for (int a = 0; a < kAppenders; ++a) {
        threads.emplace_back([&, a] {
            for (int i = 0; i < 2 * kRounds; ++i) {
                if (i == kRounds) writer_done.arrive_and_wait();
                // Tokens such as "a1-57;" are unique per appender and round, so each one can be
                // looked for separately.
                if (!store->append("n", "a" + std::to_string(a) + "-" + std::to_string(i) + ";"))
                    ++failures;
            }
        });
    }
    threads.emplace_back([&] {
        for (int k = 1; k <= kWrites; ++k)
            if (!store->write("n", header(k))) ++failures;
        writer_done.arrive_and_wait();
    });
    for (auto& th : threads)
        th.join();
    ASSERT_EQ(failures.load(), 0);

    const std::string final_text = store->read("n").value();
    EXPECT_EQ(slurp(t.path() / "n.md"), final_text);
    // A prefix test: the text must start with "W30\n", the last header written.
    EXPECT_EQ(final_text.rfind("W" + std::to_string(kWrites) + "\n", 0), 0u);
    for (int e = 0; e < kEditors; ++e) {
        const std::string marker = "[e" + std::to_string(e) + "]";
        // The run of x's counts the edits since the last write; the 40 after the barrier must all
        // be there.
        auto p = final_text.find(marker) + marker.size();
        auto run = final_text.find_first_not_of('x', p) - p;
        EXPECT_GE(run, std::size_t(kRounds)) << marker;
    }
    for (int a = 0; a < kAppenders; ++a) {
        // This appender's tokens present form an unbroken run ending at its last one.
        const std::string tag = "a" + std::to_string(a) + "-";
        // Walks back from token 79 while each earlier token is present; if tokens 35..79 remain,
        // first ends as 35. It must be at most 40, and the count check rules out stray tokens
        // outside that run.
        int first = 2 * kRounds;
        while (first > 0 &&
               final_text.find(tag + std::to_string(first - 1) + ";") != std::string::npos)
            --first;
        EXPECT_LE(first, kRounds) << tag;
        EXPECT_EQ(count_of(final_text, tag), std::size_t(2 * kRounds - first)) << tag;
    }
    // Only the note's own file remains: no temporary file is left behind.
    EXPECT_EQ(entries_of(t.path()), std::vector<std::string>{"n.md"});
}

TEST(NotesThreaded, CreatesWithoutANameNeverChooseTheSameName) {
    TempDir t;
    auto store = NotesInner::load(t.path());
    // 4 threads times 15 creates gives 60 notes, each needing its own name.
    constexpr int kThreads = 4, kEach = 15;
    std::vector<std::vector<std::string>> chosen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < kEach; ++k) {
                // Most share a heading, so their creates race for "Same" and then "Note N".
                const std::string mark = std::to_string(i) + ":" + std::to_string(k) + "\n";
                // Rounds with k not divisible by 3 (10 of 15) start with the shared heading; the
                // others hold only their mark line.
                auto r = store->create(std::nullopt, k % 3 ? "# Same\n" + mark : mark);
                // A failed create leaves this thread's list short, which the size check below
                // reports.
                if (r) chosen[i].push_back(*r);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    std::set<std::string> names;
    for (const auto& per : chosen) {
        ASSERT_EQ(per.size(), std::size_t(kEach));
        names.insert(per.begin(), per.end());
    }
    EXPECT_EQ(names.size(), std::size_t(kThreads * kEach));
    for (int i = 0; i < kThreads; ++i)
        for (int k = 0; k < kEach; ++k) {
            auto text = store->read(chosen[i][k]);
            ASSERT_TRUE(text);
            EXPECT_NE(text->find(std::to_string(i) + ":" + std::to_string(k) + "\n"),
                      std::string::npos);
            // The file on disk must match the store's text for every created note.
            EXPECT_EQ(slurp(store->note_path(chosen[i][k])), *text);
        }
}

} // namespace
} // namespace qv::test
