// The built lumo71 on the real engine, as a process in a folder of its
// own: the whole output of a full run byte for byte, and the streams of a
// run that finds its database held by another process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "full_run_pattern.h"
#include "process.h"
#include "temp_dir.h"
#include "vtl.h"

namespace {

process_options lumo71_in(const temp_dir& dir) {
    process_options options;
    options.program = LUMO71;
    options.working_dir = dir.path.string();
    return options;
}

TEST(RealEngine, FullRunPrintsEveryStepAndLeavesTheDatabaseFile) {
    temp_dir dir;
    const process_result r = run_process(lumo71_in(dir), 300000);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(match_output(r.out, full_run_pattern(50000, 100000)), "") << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::exists(dir.path / "lumo71_db.d0"));
}

// A file left by an earlier run is emptied: the sums are those of one run.
TEST(RealEngine, SecondRunOverTheLeftFileGivesTheSameSums) {
    temp_dir dir;
    ASSERT_EQ(run_process(lumo71_in(dir), 300000).exit_code, 0);
    const process_result r = run_process(lumo71_in(dir), 300000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(match_output(r.out, full_run_pattern(50000, 100000)), "") << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(RealEngine, DatabaseHeldByAnotherProcessAbortsInitialization) {
    temp_dir dir;
    process_options holder_options;
    holder_options.program = LUMO71_LOCK_HOLDER;
    holder_options.working_dir = dir.path.string();
    std::string error;
    child_process* holder = start_process(holder_options, &error);
    ASSERT_NE(holder, nullptr) << error;
    for (int i = 0; i < 3000 && !std::filesystem::exists(dir.path / "holder.ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ready = std::filesystem::exists(dir.path / "holder.ready");

    process_options options = lumo71_in(dir);
    const process_result separate = run_process(options);
    options.merge_output = true;
    const process_result merged = run_process(options);

    if (FILE* stop = fopen(dir.file("holder.stop").c_str(), "w")) fclose(stop);
    const process_result held = finish_process(holder, 60000);
    ASSERT_TRUE(ready) << held.out << held.err;
    EXPECT_EQ(held.exit_code, 0) << held.err;

    const std::string error_line =
        native_line_ends(std::string("Error opening the lumo71 database (") +
                         vtl_status_label(VTL_LOCKED) + " - " + vtl_status_detail(VTL_LOCKED) +
                         ")\n" + "Application is aborting due to initialization error\n");
    EXPECT_EQ(separate.exit_code, 1);
    EXPECT_EQ(match_output(separate.out, failed_run_stdout_pattern(0)), "") << separate.out;
    EXPECT_EQ(separate.err, error_line);

    // One stream: banner, status error line, abort line, cleanup line.
    output_pattern in_order{{false, banner_text()}, {false, error_line}};
    const output_pattern cleanup = failed_run_stdout_pattern(0);
    in_order.insert(in_order.end(), cleanup.begin() + 1, cleanup.end());
    in_order.front().text = native_line_ends(in_order.front().text);
    EXPECT_EQ(merged.exit_code, 1);
    EXPECT_EQ(match_output(merged.out, in_order), "") << merged.out;
}

}  // namespace
