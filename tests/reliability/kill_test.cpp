// Killed for real: the built lumo71 runs over a committed database and is
// killed at seeded random instants.  After each kill the database opens,
// passes the integrity check and holds one of the two committed states:
// the one the run started from, or the empty one a finished run leaves.
// At the end a full run over the file is whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "full_run_pattern.h"
#include "process.h"
#include "work_dir.h"
#include "workload.h"

namespace vtl_test {
namespace {

constexpr int MAX_RUNS = 300;
constexpr auto TIME_BUDGET = std::chrono::seconds(30);

process_options lumo71_in(const WorkDir& dir) {
    process_options options;
    options.program = LUMO71;
    options.working_dir = dir.path().string();
    options.stdin_data = "\n";
    return options;
}

void expect_whole_run(const process_result& run) {
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(match_output(run.out, full_run_pattern()), "");
}

Contents open_and_read() {
    Engine engine;
    Contents contents;
    vtl_status s = engine.open();
    EXPECT_EQ(s, VTL_OK) << vtl_status_label(s);
    s = vtl_db_check(engine.task, VTL_OPEN_DB);
    EXPECT_EQ(s, VTL_OK) << "integrity check: " << vtl_status_label(s);
    s = read_contents(engine.task, &contents);
    EXPECT_EQ(s, VTL_OK) << vtl_status_label(s);
    engine.close();
    return contents;
}

TEST(KilledForReal, EveryKillLeavesACommittedStateAndTheNextRunIsWhole) {
    WorkDir dir;
    uint32_t seed = 71;
    if (const char* text = std::getenv("VTL_KILL_SEED")) seed = std::strtoul(text, nullptr, 10);
    std::printf("kill seed %u (set VTL_KILL_SEED to change it)\n", seed);
    std::mt19937 rng(seed);

    // A whole run first, to learn how long one takes here.
    auto begin = std::chrono::steady_clock::now();
    process_result first = run_process(lumo71_in(dir), 60000);
    auto run_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - begin)
                      .count();
    ASSERT_NO_FATAL_FAILURE(expect_whole_run(first));
    const auto first_size = std::filesystem::file_size(dir.path() / "lumo71_db.d0");
    std::printf("a whole run takes %lld ms\n", static_cast<long long>(run_ms));

    std::vector<int32_t> values;
    for (int32_t i = 0; i < 300; ++i) values.push_back(9 + i % 5);
    Contents start;
    int kills = 0, runs = 0, old_states = 0;
    bool need_start = true;
    const auto deadline = std::chrono::steady_clock::now() + TIME_BUDGET;
    while (runs < MAX_RUNS && std::chrono::steady_clock::now() < deadline) {
        if (need_start) {
            ASSERT_EQ(commit_contents(values, 0, &start), VTL_OK);
        }
        // Half the kills anywhere in the run, half in its last third, where
        // the commit is.
        int delay = static_cast<int>(rng() % 2 ? rng() % (run_ms + run_ms / 4 + 1)
                                               : run_ms * 2 / 3 + rng() % (run_ms / 2 + 1));
        SCOPED_TRACE(testing::Message() << "run " << runs << ", killed after " << delay << " ms");
        std::string error;
        child_process* child = start_process(lumo71_in(dir), &error);
        ASSERT_NE(child, nullptr) << error;
        process_result run = finish_process(child, delay);
        ++runs;
        if (run.killed) {
            ++kills;
        } else {
            ASSERT_NO_FATAL_FAILURE(expect_whole_run(run));
        }
        Contents after = open_and_read();
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(after == start || after.empty()) << "a third state: " << describe(after);
        if (!run.killed) {
            ASSERT_TRUE(after.empty()) << describe(after);
        }
        need_start = after.empty();
        old_states += !need_start;
    }
    std::printf("%d kills in %d runs; %d left the state the run started from\n", kills, runs,
                old_states);
    EXPECT_GT(kills, 0);

    ASSERT_NO_FATAL_FAILURE(expect_whole_run(run_process(lumo71_in(dir), 60000)));
    EXPECT_EQ(open_and_read(), Contents{});
    // Whatever the kills left, the file is back to its size after one run,
    // and no journal stays beside it.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "lumo71_db.d0"), first_size);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "lumo71_db.d0-journal"));
}

}  // namespace
}  // namespace vtl_test
