// The built lumo71 on the real engine: a full run leaves a file without
// records, and the next run over it completes with the sums of one run.
#include "process.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "dictionary_image.h"
#include "full_run_pattern.h"
#include "temp_dir.h"
#include "vtl.h"

namespace {

process_result run_lumo71(const temp_dir& dir) {
    process_options options;
    options.program = LUMO71;
    options.working_dir = dir.path.string();
    return run_process(options, 300000);
}

void expect_full_run(const process_result& r) {
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(match_output(r.out, full_run_pattern(50000, 100000)), "") << r.out;
    EXPECT_EQ(r.err, "");
}

// A file of random bytes at the database's name is not the program's:
// that run fails at the open and leaves it (tests/program/full_run_test.cpp,
// ForeignFile).

TEST(Lumo71OnTheEngine, FullRunLeavesAFileWithoutRecords) {
    temp_dir dir;
    expect_full_run(run_lumo71(dir));
    expect_full_run(run_lumo71(dir));
    EXPECT_FALSE(std::filesystem::exists(dir.file("lumo71_db.d0-journal")));
    // Open the left file without initializing it: whole, and no record.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    const std::vector<uint8_t> image = engine_test::dictionary_image();
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
    ASSERT_EQ(vtl_task_open(&task), VTL_OK);
    EXPECT_EQ(vtl_db_open("lumo71_db", "x", image.data(), 424, task), VTL_OK);
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_END);
    EXPECT_EQ(vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_END);
    vtl_tfs_term(tfs);
    std::filesystem::current_path(previous);
    EXPECT_EQ(std::filesystem::file_size(dir.file("lumo71_db.d0")), 1024u);
}

}  // namespace
