/*
 * Builds one committed database image that tests load onto their own disks, picks the operation
 * numbers at which to strike, and reads back what survives through a given file system.
 */
#include "loop_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "testing_hooks.h"

namespace vtl_test {

// Built once, on the first call, which resets the installed file system to null; call this before
// installing another.
const Start& committed_start() {
    static const Start start = [] {
        Start s;
        CrashFileSystem disk;
        vtl::use_file_system(&disk);
        std::vector<int32_t> values;
        // 700 values over 97 distinct ones, 3 to 99: 3 to 23 occur eight times, the rest seven.
        for (int32_t i = 0; i < 700; ++i) values.push_back(3 + i % 97);
        vtl_status status = commit_contents(values, 4, &s.contents);
        vtl::use_file_system(nullptr);
        EXPECT_EQ(status, VTL_OK) << vtl_status_label(status);
        EXPECT_EQ(s.contents.size(), 97u);
        s.disk = save_disk(disk);
        return s;
    }();
    return start;
}

std::vector<uint64_t> strike_points(uint64_t n, uint64_t max_runs, uint32_t seed) {
    std::vector<uint64_t> points;
    if (n <= max_runs) {
        for (uint64_t k = 1; k <= n; ++k) points.push_back(k);
        return points;
    }
    uint64_t step = n / max_runs;
    std::printf("striking at a sample of %llu operations: seed %u, mean step %llu\n",
                static_cast<unsigned long long>(n), seed, static_cast<unsigned long long>(step));
    std::mt19937 rng(seed);
    // Gaps run from 1 to 2 * step, so n = 1000 and max_runs = 100 give gaps of 1 to 20 and about
    // 100 points, not exactly 100. Stopping below n keeps the final point from appearing twice.
    for (uint64_t k = 1; k < n; k += 1 + rng() % (2 * step)) points.push_back(k);
    points.push_back(n);
    return points;
}

void reopen_and_read(vtl::FileSystem& fs, Contents* contents) {
    vtl::use_file_system(&fs);
    vtl::set_page_cache_budget(0);
    Engine engine;
    vtl_status s = engine.open();
    ASSERT_EQ(s, VTL_OK) << "reopen: " << vtl_status_label(s);
    s = vtl_db_check(engine.task, VTL_OPEN_DB);
    EXPECT_EQ(s, VTL_OK) << "integrity check: " << vtl_status_label(s);
    s = read_contents(engine.task, contents);
    EXPECT_EQ(s, VTL_OK) << "reading back: " << vtl_status_label(s);
    s = engine.close();
    EXPECT_EQ(s, VTL_OK) << "closing after reading: " << vtl_status_label(s);
    vtl::use_file_system(nullptr);
}

}  // namespace vtl_test
