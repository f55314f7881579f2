// The process runner and the output pattern, which every process test
// builds on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "full_run_pattern.h"
#include "process.h"
#include "temp_dir.h"

namespace {

// The arguments leave out the program itself, so the first one given here is what the child sees
// as argv[1].
process_options child(std::vector<std::string> args) {
    process_options options;
    options.program = SUPPORT_CHILD;
    options.args = std::move(args);
    return options;
}

TEST(ProcessRunner, PassesStdinAndCapturesStreamsAndExitStatus) {
    process_options options = child({"echo", "7"});
    // More than a pipe usually holds. The child echoes while it reads, so a runner that wrote all
    // of stdin before reading stdout would block along with it. The "end" shows that the tail
    // arrives too.
    options.stdin_data = std::string(200000, 'x') + "end";
    const process_result r = run_process(options);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.out, options.stdin_data);
    EXPECT_EQ(r.err, native_line_ends("to stderr\n"));
}

TEST(ProcessRunner, MergedStreamsKeepTheirWriteOrder) {
    process_options options = child({"echo", "0"});
    options.stdin_data = "first\n";
    // The order is certain only because the child flushes stdout before it writes to stderr.
    options.merge_output = true;
    const process_result r = run_process(options);
    EXPECT_EQ(r.out, native_line_ends("first\nto stderr\n"));
    EXPECT_EQ(r.err, "");
}

// A file as stdin: what the child takes from it, and how far it read.
TEST(ProcessRunner, TellsHowFarTheChildReadAFileGivenAsStdin) {
    temp_dir dir;
    const std::string text = "first line\nsecond line\n";
    {
        std::ofstream file(dir.file("input.txt"), std::ios::binary);
        file << text;
    }
    process_options reader = child({"echo", "0"});
    reader.stdin_file = dir.file("input.txt");
    // With both set, the file must win; this text would otherwise turn up in the output.
    reader.stdin_data = "not used";
    const process_result read = run_process(reader);
    ASSERT_TRUE(read.started) << read.error;
    EXPECT_EQ(read.out, native_line_ends(text));
    // 11 + 12 = 23 bytes. The file was written in binary mode, so its size equals the string's on
    // Windows as well.
    EXPECT_EQ(read.stdin_position, static_cast<long long>(text.size()));

    // The env command never reads stdin, so the position must still be at the start.
    process_options idle = child({"env", "RUNNER_TEST_VALUE"});
    idle.stdin_file = dir.file("input.txt");
    const process_result untouched = run_process(idle);
    ASSERT_TRUE(untouched.started) << untouched.error;
    EXPECT_EQ(untouched.stdin_position, 0);

    // Without a file there is no position to tell.
    EXPECT_EQ(run_process(child({"env", "RUNNER_TEST_VALUE"})).stdin_position, -1);

    // A stdin file that cannot be opened fails the start; the child does not run with empty input
    // instead.
    process_options missing = child({"echo", "0"});
    missing.stdin_file = dir.file("no such file");
    EXPECT_FALSE(run_process(missing).started);
}

TEST(ProcessRunner, AddsAndReplacesEnvironmentEntries) {
    process_options options = child({"env", "RUNNER_TEST_VALUE"});
    // merge_environment keeps both entries, and the child's getenv is expected to find the earlier
    // one.
    options.env = {"RUNNER_TEST_VALUE=first", "RUNNER_TEST_VALUE=second"};
    EXPECT_EQ(run_process(options).out, "first");
    EXPECT_EQ(merge_environment({"A=1", "B=2"}, {"B=3"}), (std::vector<std::string>{"A=1", "B=3"}));
}

TEST(ProcessRunner, RunsInTheGivenWorkingDirectory) {
    temp_dir dir;
    process_options options = child({"cwd"});
    options.working_dir = dir.path.string();
    const process_result r = run_process(options);
    // Compares the folders themselves, not their spelling: the child may report a temporary path
    // with its symbolic links resolved.
    EXPECT_TRUE(std::filesystem::equivalent(r.out, dir.path)) << r.out;
}

TEST(ProcessRunner, KillsAChildThatOutlivesItsDelay) {
    const auto start = std::chrono::steady_clock::now();
    // The child sleeps for a minute, so an end within 30 seconds shows that the 200 ms limit cut
    // it short. The wide margin allows for slow machines.
    const process_result r = run_process(child({"sleep"}), 200);
    EXPECT_TRUE(r.killed);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(ProcessRunner, KillProcessEndsARunningChild) {
    std::string error;
    child_process* running = start_process(child({"sleep"}), &error);
    ASSERT_NE(running, nullptr) << error;
    kill_process(running);
    // Killing does not replace finishing: the child is still handed to finish_process, which
    // reports the kill although no time limit was given here.
    EXPECT_TRUE(finish_process(running).killed);
}

TEST(ProcessRunner, ReportsAProgramThatCannotStart) {
    process_options options;
    options.program = "/nonexistent/program";
    const process_result r = run_process(options);
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.error, "");
}

TEST(OutputPattern, PointsAtTheFirstDifference) {
    // A piece marked false is literal text; one marked true is a value that varies from run to
    // run.
    const output_pattern pattern{{false, "Cleanup:\t"}, {true, ""}, {false, " millisecs\n"}};
    EXPECT_EQ(match_output("Cleanup:\t12 millisecs\n", pattern), "");
    // "Cleanup:\t" takes nine columns, so a missing number shows at column 10. In the next case a
    // space stands where the tab belongs, at column 9.
    EXPECT_NE(match_output("Cleanup:\t millisecs\n", pattern).find("column 10"), std::string::npos);
    EXPECT_NE(match_output("Cleanup: 1 millisecs\n", pattern).find("column 9"), std::string::npos);
    EXPECT_NE(match_output("Cleanup:\t1 millisecs\nmore", pattern).find("<end of output>"),
              std::string::npos);
    EXPECT_EQ(render_output(pattern, {"5"}), "Cleanup:\t5 millisecs\n");
}

}  // namespace
