// The whole program as a process against the scripted engine: the exact
// stdout, stderr, their interleaving, the exit status and the engine calls
// of a full run and of every failure path.
#include "process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "call_log.h"
#include "full_run_pattern.h"
#include "temp_dir.h"

namespace {

// Shared tail of the record calls as they stand in the log. The closing parenthesis is part of it,
// so the helpers below append " = " and the status directly, as in "vtl_rec_next(task,-1) = 2".
const std::string TASK_DB = "task,-1)";

// Ends in a plain "\n", so an expectation built from it has to pass through native_line_ends
// before it is compared with captured bytes. The status is printed signed: -5 gives "STATUS_-5".
std::string error_line(const std::string& what, int status) {
    return "Error " + what + " (STATUS_" + std::to_string(status) +
           " - the scripted text of status " + std::to_string(status) + ")\n";
}

const std::string ADDING = "adding a simple record to the lumo71 database";
// Expected for a failed read in either scan and also for one inside the update step; which step
// was lost shows in the abort line that follows.
const std::string READING = "reading a simple record from the lumo71 database";
const std::string UPDATING = "updating a simple record from the lumo71 database";
const std::string DELETING = "deleting a simple record from the lumo71 database";
const std::string CLOSING = "closing the lumo71 database";

// The abort line is the last line of stderr in a failed run. When a walk stops on a failing first,
// next, begin or advance, no status line goes before it and it is the whole of stderr.
const std::string ABORT_INIT = "Application is aborting due to initialization error\n";
const std::string ABORT_ADD = "Application is aborting due to error adding records\n";
const std::string ABORT_READ = "Application is aborting due to error reading records\n";
const std::string ABORT_UPDATE = "Application is aborting due to error updating records\n";
const std::string ABORT_DELETE = "Application is aborting due to error deleting records\n";

// The engine calls that a run is expected to make, written as the scripted
// engine records them; the clock reads 1, 2, 3... unless scripted.
struct calls_builder {
    // Kept unfolded while the list is being built. Compare folded() with run::calls, which went
    // through the same fold_calls, so that long repeats have the same shape on both sides.
    std::vector<std::string> lines;
    // The last reading handed out, not the next one: clock() increments before it prints, so a
    // value of 4 makes the next line "vtl_clock_ns() = 5".
    uint64_t reading = 0;

    calls_builder& clock() {
        lines.push_back("vtl_clock_ns() = " + std::to_string(++reading));
        return *this;
    }
    // Takes a complete line with its result. The repeat count stands for identical calls in a row,
    // such as 49999 successful creates, and leaves the shortening to folded().
    calls_builder& call(const std::string& line, int times = 1) {
        for (int i = 0; i < times; ++i) lines.push_back(line);
        return *this;
    }
    // The two lookups behind one status error line, label before detail. A failure that expects no
    // status line must not have them in its calls.
    calls_builder& texts(int status) {
        const std::string s = std::to_string(status);
        call("vtl_status_label(" + s + ") = \"STATUS_" + s + "\"");
        return call("vtl_status_detail(" + s + ") = \"the scripted text of status " + s + "\"");
    }
    // Release sequence once a task exists: database, task, then TFS, between two clock readings.
    // It is expected even when the database open itself failed. Runs that stop before the task is
    // open have a shorter release, which their cases spell out by hand.
    calls_builder& full_cleanup(int close_status = 0) {
        clock();
        call("vtl_db_close(task) = " + std::to_string(close_status));
        call("vtl_task_close(task) = 0");
        return call("vtl_tfs_term(tfs) = 0").clock();
    }
    std::vector<std::string> folded() const { return fold_calls(lines); }
};

// The new record carries 1 in its first column. This is where the first sum comes from: 50,000
// records of 1 add up to 50000.
std::string create(int status) {
    return "vtl_rec_create(10000,{1,0}," + TASK_DB + " = " + std::to_string(status);
}
std::string first(int status) {
    return "vtl_rec_first(10000," + TASK_DB + " = " + std::to_string(status);
}
std::string next(int status) {
    return "vtl_rec_next(" + TASK_DB + " = " + std::to_string(status);
}
// int_col is the value that the log shows in the record buffer, not a wish of the caller. A failed
// read leaves the buffer as it was: 0 on the first read of a step, or the previous record's 1
// later in the walk.
std::string read(int int_col, int status) {
    return "vtl_rec_read({" + std::to_string(int_col) + ",0}," + TASK_DB + " = " +
           std::to_string(status);
}
// The update step is expected to write 2 over the 1 that it has just read, which doubles the sum
// of the second scan to 100000.
std::string write(int int_col, int status) {
    return "vtl_rec_write({" + std::to_string(int_col) + ",0}," + TASK_DB + " = " +
           std::to_string(status);
}
std::string begin(int status) {
    return "vtl_rec_begin(10000," + TASK_DB + " = " + std::to_string(status);
}
std::string erase(int status) {
    return "vtl_rec_delete(" + TASK_DB + " = " + std::to_string(status);
}
std::string advance(int status) {
    return "vtl_rec_advance(" + TASK_DB + " = " + std::to_string(status);
}
// These four prefixes end in "= " so that a case can append the status as text, for example
// TFS_INIT + "20".
const std::string TFS_INIT = "vtl_tfs_init(null,null,&tfs,2) = ";
const std::string TASK_OPEN = "vtl_task_open(&task) = ";
const std::string DB_OPEN = "vtl_db_open(\"lumo71_db\",\"x\",image,424,task) = ";
const std::string DB_INITIALIZE = "vtl_db_initialize(task,-1) = ";

// A builder whose clock continues after `steps` successful steps, each of
// which reads the clock twice.
calls_builder after_steps(int steps) {
    // The steps run in the order prepare, add, scan, update, scan, delete. With two of them done
    // the builder stands at reading 4, and the scan that follows starts with reading 5.
    calls_builder b;
    b.reading = 2 * static_cast<uint64_t>(steps);
    return b;
}

struct run {
    process_result separate;
    // Left default-constructed when run_scripted is called with also_merged false, so such callers
    // must not look at it.
    process_result merged;
    // Folded engine calls of the separate run; those of the merged run are not collected.
    std::vector<std::string> calls;
};

// Runs lumo71_scripted twice: its streams apart, then in one pipe.  With
// `stdin_from_file` the input is a file, so that the run tells how far the
// program read it (process_result::stdin_position).
run run_scripted(const std::string& script, const std::string& stdin_data = "",
                 const std::vector<std::string>& args = {}, bool also_merged = true,
                 bool stdin_from_file = false) {
    temp_dir dir;
    process_options options;
    options.program = LUMO71_SCRIPTED;
    options.args = args;
    options.working_dir = dir.path.string();
    options.stdin_data = stdin_data;
    if (stdin_from_file) {
        // Binary mode keeps the newline as one byte on each platform, so the position reported for
        // the input counts exactly the bytes given here.
        options.stdin_file = dir.file("stdin.txt");
        std::ofstream(options.stdin_file, std::ios::binary) << stdin_data;
    }
    // The script is a list of "function#n=value" entries joined by semicolons: the n-th call of
    // that function gives the value. Calls without an entry succeed, and the clock counts up by
    // one.
    options.env = {"SCRIPTED_ENGINE_SCRIPT=" + script,
                   "SCRIPTED_ENGINE_LOG=" + dir.file("calls.log")};
    run result;
    result.separate = run_process(options);
    // Has to happen before the merged run below, which gets the same environment and so logs to
    // the same path.
    result.calls = fold_calls(read_call_log(dir.file("calls.log")));
    if (also_merged) {
        options.merge_output = true;
        result.merged = run_process(options);
    }
    return result;
}

struct failure_case {
    const char* name;
    std::string script;
    // Counts report lines, not successes. A walk that stops on a failure still reports its step,
    // so ScanFirstFails has 3 here although its calls start from after_steps(2); a failed read, by
    // contrast, leaves the step unreported.
    int steps_reported;  // steps whose report lines stand on stdout
    // Zero where the scan in question did not report. A scan cut short reports what it has summed
    // so far: three records of 1 before a failing next give 3.
    uint64_t first_sum;  // sums of the scans that reported
    uint64_t second_sum;
    std::string stderr_text;
    // Compared with the end of the log, so it must run through to the last release call and clock
    // reading. It starts with a clock reading, whose number occurs once in the run, which keeps
    // the start from merging with an earlier repeated line.
    std::vector<std::string> calls_tail;  // folded calls from the failing step on
};

// Names the case in gtest's messages in place of its bytes.
void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.name;
}

// A step that fails with a status line reads the clock once, while a walk that merely stops reads
// it twice. The cleanup readings shift accordingly: after a failed first create they are 4 and 5,
// after a failed first in the scan 7 and 8.
std::vector<failure_case> failure_cases() {
    std::vector<failure_case> cases;

    // Preparation: each failing call, and the release calls that follow.
    cases.push_back({"TfsInitFails", "vtl_tfs_init#1=20", 0, 0, 0,
                     error_line("initializing the TFS", 20) + ABORT_INIT,
                     calls_builder{}
                         .clock()
                         .call(TFS_INIT + "20")
                         .texts(20)
                         .clock()
                         .call("vtl_tfs_term(null) = 0")
                         .clock()
                         .folded()});
    // With no task there is nothing to close but the TFS, so neither vtl_db_close nor
    // vtl_task_close may appear. In the case above even the TFS handle is null, and the stop call
    // is still expected.
    cases.push_back({"TaskOpenFails", "vtl_task_open#1=18", 0, 0, 0,
                     error_line("opening the VTL task", 18) + ABORT_INIT,
                     calls_builder{}
                         .clock()
                         .call(TFS_INIT + "0")
                         .call(TASK_OPEN + "18")
                         .texts(18)
                         .clock()
                         .call("vtl_tfs_term(tfs) = 0")
                         .clock()
                         .folded()});
    // Negative statuses count as failures too; a check for values above zero would let this one
    // through.
    cases.push_back({"DbOpenFailsNegative", "vtl_db_open#1=-5", 0, 0, 0,
                     error_line("opening the lumo71 database", -5) + ABORT_INIT,
                     calls_builder{}
                         .clock()
                         .call(TFS_INIT + "0")
                         .call(TASK_OPEN + "0")
                         .call(DB_OPEN + "-5")
                         .texts(-5)
                         .full_cleanup()
                         .folded()});
    // A 2 ends a walk normally when next or advance returns it, but from a preparation call it is
    // a failure like the others.
    cases.push_back({"DbInitializeReturnsEnd", "vtl_db_initialize#1=2", 0, 0, 0,
                     error_line("initializing the lumo71 database", 2) + ABORT_INIT,
                     calls_builder{}
                         .clock()
                         .call(TFS_INIT + "0")
                         .call(TASK_OPEN + "0")
                         .call(DB_OPEN + "0")
                         .call(DB_INITIALIZE + "2")
                         .texts(2)
                         .full_cleanup()
                         .folded()});

    // Add: the first and the last create; 2 from a create is a failure.
    cases.push_back({"FirstCreateFails", "vtl_rec_create#1=20", 1, 0, 0,
                     error_line(ADDING, 20) + ABORT_ADD,
                     after_steps(1).clock().call(create(20)).texts(20).full_cleanup().folded()});
    cases.push_back({"LastCreateFails", "vtl_rec_create#50000=21", 1, 0, 0,
                     error_line(ADDING, 21) + ABORT_ADD,
                     after_steps(1)
                         .clock()
                         .call(create(0), 49999)
                         .call(create(21))
                         .texts(21)
                         .full_cleanup()
                         .folded()});
    cases.push_back({"CreateReturnsEnd", "vtl_rec_create#1=2", 1, 0, 0,
                     error_line(ADDING, 2) + ABORT_ADD,
                     after_steps(1).clock().call(create(2)).texts(2).full_cleanup().folded()});

    // Scan: walks that stop on a failure report as usual; reads that fail
    // report their status error line.
    cases.push_back({"ScanFirstFails", "vtl_rec_first#1=20", 3, 0, 0, ABORT_READ,
                     after_steps(2).clock().call(first(20)).clock().full_cleanup().folded()});
    // Three records are read before the third next fails, so the scan reports a sum of 3 and its
    // usual line. The run is then lost with no status line, since the failure came from the walk
    // and not from a read.
    cases.push_back({"ScanNextFailsAfterThreeRecords", "vtl_rec_next#3=-9", 3, 3, 0, ABORT_READ,
                     after_steps(2)
                         .clock()
                         .call(first(0))
                         .call(read(1, 0))
                         .call(next(0))
                         .call(read(1, 0))
                         .call(next(0))
                         .call(read(1, 0))
                         .call(next(-9))
                         .clock()
                         .full_cleanup()
                         .folded()});
    cases.push_back({"ScanFirstReadFails", "vtl_rec_read#1=20", 2, 0, 0,
                     error_line(READING, 20) + ABORT_READ,
                     after_steps(2)
                         .clock()
                         .call(first(0))
                         .call(read(0, 20))
                         .texts(20)
                         .full_cleanup()
                         .folded()});
    // The second read returns 2, which must not be taken for the end of the walk. The logged
    // buffer still holds the 1 of the first record.
    cases.push_back({"ScanReadReturnsEnd", "vtl_rec_read#2=2", 2, 0, 0,
                     error_line(READING, 2) + ABORT_READ,
                     after_steps(2)
                         .clock()
                         .call(first(0))
                         .call(read(1, 0))
                         .call(next(0))
                         .call(read(1, 2))
                         .texts(2)
                         .full_cleanup()
                         .folded()});
    // Reads are counted over the whole run: 50,000 in the first scan and 50,000 in the update, so
    // number 100001 is the first read of the second scan.
    cases.push_back({"SecondScanReadFails", "vtl_rec_read#100001=20", 4, 50000, 0,
                     error_line(READING, 20) + ABORT_READ,
                     after_steps(4)
                         .clock()
                         .call(first(0))
                         .call(read(0, 20))
                         .texts(20)
                         .full_cleanup()
                         .folded()});

    // Update: the reading format for a read, the updating one for a write.
    cases.push_back({"UpdateReadFails", "vtl_rec_read#50001=20", 3, 50000, 0,
                     error_line(READING, 20) + ABORT_UPDATE,
                     after_steps(3)
                         .clock()
                         .call(first(0))
                         .call(read(0, 20))
                         .texts(20)
                         .full_cleanup()
                         .folded()});
    // The third write fails, after two records have been updated. Nothing follows it but the two
    // text lookups and the cleanup: no further next, and no second clock reading for the step.
    cases.push_back({"UpdateThirdWriteFails", "vtl_rec_write#3=20", 3, 50000, 0,
                     error_line(UPDATING, 20) + ABORT_UPDATE,
                     after_steps(3)
                         .clock()
                         .call(first(0))
                         .call(read(1, 0))
                         .call(write(2, 0))
                         .call(next(0))
                         .call(read(1, 0))
                         .call(write(2, 0))
                         .call(next(0))
                         .call(read(1, 0))
                         .call(write(2, 20))
                         .texts(20)
                         .full_cleanup()
                         .folded()});
    // The first scan makes 50,000 next calls, the last of them returning 2. Number 50002 is
    // therefore the second next of the update, reached after two records have been read and
    // written.
    cases.push_back({"UpdateNextFailsAfterTwoRecords", "vtl_rec_next#50002=20", 4, 50000, 0,
                     ABORT_UPDATE,
                     after_steps(3)
                         .clock()
                         .call(first(0))
                         .call(read(1, 0))
                         .call(write(2, 0))
                         .call(next(0))
                         .call(read(1, 0))
                         .call(write(2, 0))
                         .call(next(20))
                         .clock()
                         .full_cleanup()
                         .folded()});

    // Delete.
    cases.push_back({"DeleteBeginFails", "vtl_rec_begin#1=20", 6, 50000, 100000, ABORT_DELETE,
                     after_steps(5).clock().call(begin(20)).clock().full_cleanup().folded()});
    // A failing delete call is told with a status line and leaves the step unreported, hence 5
    // steps here against 6 for a failing begin or advance.
    cases.push_back(
        {"FirstDeleteFails", "vtl_rec_delete#1=20", 5, 50000, 100000,
         error_line(DELETING, 20) + ABORT_DELETE,
         after_steps(5).clock().call(begin(0)).call(erase(20)).texts(20).full_cleanup().folded()});
    cases.push_back({"AdvanceFailsAfterFiveDeletes", "vtl_rec_advance#5=20", 6, 50000, 100000,
                     ABORT_DELETE, [] {
                         // The lambda is called on the spot, because a loop cannot stand inside
                         // the initializer. Four delete and advance pairs succeed, then the fifth
                         // delete succeeds and its advance fails, which matches vtl_rec_advance#5.
                         calls_builder b = after_steps(5);
                         b.clock().call(begin(0));
                         for (int i = 0; i < 4; ++i) b.call(erase(0)).call(advance(0));
                         return b.call(erase(0)).call(advance(20)).clock().full_cleanup().folded();
                     }()});

    // After an earlier failure a failing close changes nothing: the run is
    // lost already, and its one failure has been told.
    cases.push_back({"DbOpenFailsThenCloseFails", "vtl_db_open#1=13;vtl_db_close#1=21", 0, 0, 0,
                     error_line("opening the lumo71 database", 13) + ABORT_INIT,
                     calls_builder{}
                         .clock()
                         .call(TFS_INIT + "0")
                         .call(TASK_OPEN + "0")
                         .call(DB_OPEN + "13")
                         .texts(13)
                         .full_cleanup(21)
                         .folded()});
    cases.push_back({"LastCreateFailsThenCloseFails", "vtl_rec_create#50000=21;vtl_db_close#1=21",
                     1, 0, 0, error_line(ADDING, 21) + ABORT_ADD,
                     after_steps(1)
                         .clock()
                         .call(create(0), 49999)
                         .call(create(21))
                         .texts(21)
                         .full_cleanup(21)
                         .folded()});
    cases.push_back({"ScanFirstFailsThenCloseFails", "vtl_rec_first#1=20;vtl_db_close#1=-3", 3, 0,
                     0, ABORT_READ,
                     after_steps(2).clock().call(first(20)).clock().full_cleanup(-3).folded()});
    cases.push_back({"AdvanceFailsThenCloseReturnsEnd", "vtl_rec_advance#1=20;vtl_db_close#1=2", 6,
                     50000, 100000, ABORT_DELETE,
                     after_steps(5)
                         .clock()
                         .call(begin(0))
                         .call(erase(0))
                         .call(advance(20))
                         .clock()
                         .full_cleanup(2)
                         .folded()});
    return cases;
}

class FailedRun : public testing::TestWithParam<failure_case> {};

TEST_P(FailedRun, ReportsAbortsCleansUpAndExitsOne) {
    const failure_case& c = GetParam();
    // The input holds a newline in a file, so a prompt shown by mistake would consume it and move
    // the position away from 0.
    const run r = run_scripted(c.script, "\n", {}, true, true);
    ASSERT_TRUE(r.separate.started) << r.separate.error;
    EXPECT_EQ(r.separate.stdin_position, 0) << "a failed run reads no input";

    // The unscripted clock advances one nanosecond per reading, so a step takes 0 milliseconds and
    // the whole output can be compared exactly instead of by pattern.
    const std::string out =
        render_output(failed_run_stdout_pattern(c.steps_reported, c.first_sum, c.second_sum), {});
    EXPECT_EQ(r.separate.exit_code, 1);
    EXPECT_EQ(r.separate.out, out);
    EXPECT_EQ(r.separate.err, native_line_ends(c.stderr_text));

    // In one stream: the failing step's line and the abort line stand
    // before the cleanup line.
    const size_t cleanup = out.rfind("Cleanup:");
    // Stops the test here if the marker is absent; substr would otherwise be called with npos and
    // throw.
    ASSERT_NE(cleanup, std::string::npos);
    EXPECT_EQ(r.merged.exit_code, 1);
    EXPECT_EQ(r.merged.out,
              out.substr(0, cleanup) + native_line_ends(c.stderr_text) + out.substr(cleanup));

    // Guards the iterator arithmetic below: a log shorter than the tail would put the start before
    // begin(). Earlier calls are left to the full run test, which compares the complete list.
    ASSERT_GE(r.calls.size(), c.calls_tail.size());
    EXPECT_EQ(std::vector<std::string>(r.calls.end() - static_cast<long>(c.calls_tail.size()),
                                       r.calls.end()),
              c.calls_tail);
}

// The name becomes part of the test's name, so it has to be unique in the suite and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Paths, FailedRun, testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Readings that give each step its own figure: 3, 500, 41, 712, 40, 655 and
// 12 milliseconds, the last two truncated from just under the next one.
const char* const CLOCK_SCRIPT =
    "vtl_clock_ns#1=1000000000;vtl_clock_ns#2=1003000000;"
    "vtl_clock_ns#3=1003500000;vtl_clock_ns#4=1503500000;"
    "vtl_clock_ns#5=1504000000;vtl_clock_ns#6=1545000000;"
    "vtl_clock_ns#7=1545000001;vtl_clock_ns#8=2257000001;"
    "vtl_clock_ns#9=2300000000;vtl_clock_ns#10=2340000000;"
    "vtl_clock_ns#11=2340000000;vtl_clock_ns#12=2995999999;"
    "vtl_clock_ns#13=3000000000;vtl_clock_ns#14=3012999999";

// Written with "\n" and without a newline after the prompt, where the cursor stays. The tabs are
// part of the expected bytes, and their number depends on the length of the label before them.
const char* const FULL_RUN_OUTPUT =
    "\n"
    "Lumo71 Example\n"
    "Vantrel Database Manager 11.0.1 Build 551 [3-20-2012] http://www.vantrel.example\n"
    "Copyright (c) 2012 Vantrel Software. All rights reserved.\n"
    "\n"
    "Initializing with STANDALONE configuration\n"
    "Preparing a new database:\t\t\t3 millisecs\n"
    "\tOne, simple record type.\n"
    "\tDisk-based\n"
    "\tOpened exclusively\n"
    "Add 50,000 records:\t\t\t\t500 millisecs\n"
    "Scanning, reading, summing 50,000 records:\t41 millisecs\n"
    "\tSum = 50000\n"
    "Updating 50,000 records:\t\t\t712 millisecs\n"
    "Scanning, reading, summing 50,000 records:\t40 millisecs\n"
    "\tSum = 100000\n"
    "Deleting 50,000 records:\t\t\t655 millisecs\n"
    "Cleanup:\t\t\t\t\t12 millisecs\n"
    "\n"
    "Press Enter to terminate";

TEST(FullRun, PrintsEveryStepAndThePromptAndExitsZero) {
    const run r = run_scripted(CLOCK_SCRIPT);
    ASSERT_TRUE(r.separate.started) << r.separate.error;
    EXPECT_EQ(r.separate.exit_code, 0);
    EXPECT_EQ(r.separate.out, native_line_ends(FULL_RUN_OUTPUT));
    EXPECT_EQ(r.separate.err, "");
    EXPECT_EQ(r.merged.out, native_line_ends(FULL_RUN_OUTPUT));
    // Ties the pattern to the literal text: the tests on the real engine can match only by
    // pattern, and this shows that it accepts a known full output.
    EXPECT_EQ(match_output(r.separate.out, full_run_pattern()), "");
}

TEST(FullRun, MakesTheCallsOfEveryStepInOrder) {
    // An empty script gives the counting clock and an engine that ends its walks by itself. The
    // merged run is skipped, as this test looks at nothing but the calls.
    const run r = run_scripted("", "", {}, false);
    calls_builder b;
    b.clock()
        .call(TFS_INIT + "0")
        .call(TASK_OPEN + "0")
        .call(DB_OPEN + "0")
        .call(DB_INITIALIZE + "0")
        .clock();
    b.clock().call(create(0), 50000).clock();
    b.clock().call(first(0));
    // The loop covers 49,999 records whose next succeeds; the line after it adds the last record,
    // whose next returns 2. That makes 50,000 reads and 50,000 next calls, with no extra read
    // after the end.
    for (int i = 1; i < 50000; ++i) b.call(read(1, 0)).call(next(0));
    b.call(read(1, 0)).call(next(2)).clock();
    b.clock().call(first(0));
    for (int i = 1; i < 50000; ++i) b.call(read(1, 0)).call(write(2, 0)).call(next(0));
    b.call(read(1, 0)).call(write(2, 0)).call(next(2)).clock();
    b.clock().call(first(0));
    // The second scan has to find the 2 that the update wrote, which shows that the writes reached
    // the records.
    for (int i = 1; i < 50000; ++i) b.call(read(2, 0)).call(next(0));
    b.call(read(2, 0)).call(next(2)).clock();
    // Deleting starts with begin and moves on with advance, where the scans use first and next.
    // The last advance returns 2 after the last record is gone.
    b.clock().call(begin(0));
    for (int i = 1; i < 50000; ++i) b.call(erase(0)).call(advance(0));
    b.call(erase(0)).call(advance(2)).clock();
    b.full_cleanup();
    EXPECT_EQ(r.calls, b.folded());
}

// With tab stops every 8 columns every figure starts in column 49.
TEST(FullRun, TimingFiguresStandInColumnFortyNine) {
    std::string line;
    int timing_lines = 0;
    for (const char* p = FULL_RUN_OUTPUT;; ++p) {
        // The terminating zero closes a line just as a newline does, because the text ends without
        // one. The break further down leaves the loop before the pointer can move past it.
        if (*p != '\n' && *p != '\0') {
            line += *p;
            continue;
        }
        const size_t figure_end = line.find(" millisecs");
        if (figure_end != std::string::npos) {
            ++timing_lines;
            // Walks back from the unit over the digits to the first one, so figures of one, two or
            // three digits are measured at their left edge.
            size_t figure = figure_end;
            while (figure > 0 && line[figure - 1] >= '0' && line[figure - 1] <= '9') --figure;
            // Columns count from 1, and a tab moves to the next of 9, 17, 25 and so on. "Cleanup:"
            // ends with column 9 next, and its five tabs lead to 17, 25, 33, 41 and 49.
            size_t column = 1;
            for (size_t i = 0; i < figure; ++i)
                column = line[i] == '\t' ? (column - 1) / 8 * 8 + 9 : column + 1;
            EXPECT_EQ(column, 49u) << line;
        }
        line.clear();
        if (*p == '\0') break;
    }
    // Without this count the test would also pass if no line had matched: preparation, add, two
    // scans, update, delete and cleanup make seven.
    EXPECT_EQ(timing_lines, 7);
}

// The end of a run that got through every phase: the statuses of the three
// release calls.  The database close commits the run, so only its failure
// counts, with one status error line after the cleanup line and no prompt.
struct close_case {
    const char* name;
    int close;
    int task_close;
    int tfs_term;
};

// gtest finds this overload through the argument's type, so it has to stay in the namespace of
// close_case.
void PrintTo(const close_case& c, std::ostream* os) {
    *os << c.name;
}

class RunEnd : public testing::TestWithParam<close_case> {};

TEST_P(RunEnd, OnlyAFailedCloseFailsAWholeRun) {
    const close_case& c = GetParam();
    // The clock script has no trailing semicolon, so the first added entry brings its own.
    // Successful releases are scripted as 0, which equals the default.
    const std::string script = std::string(CLOCK_SCRIPT) +
                               ";vtl_db_close#1=" + std::to_string(c.close) +
                               ";vtl_task_close#1=" + std::to_string(c.task_close) +
                               ";vtl_tfs_term#1=" + std::to_string(c.tfs_term);
    const run r = run_scripted(script, "\n", {}, true, true);
    ASSERT_TRUE(r.separate.started) << r.separate.error;

    const std::string full = native_line_ends(FULL_RUN_OUTPUT);
    const std::string prompt = "\nPress Enter to terminate";
    // The prompt is measured after conversion, since its newline may take two bytes. What remains
    // ends with the cleanup line; the blank line before the prompt goes with the prompt.
    const std::string reported = full.substr(0, full.size() - native_line_ends(prompt).size());
    // Depends on the close status alone. With statuses 20, 21 and 22 for the three releases, one
    // line about 20 is expected and the other two stay untold.
    const std::string failure = c.close != 0 ? native_line_ends(error_line(CLOSING, c.close)) : "";
    if (c.close == 0) {
        EXPECT_EQ(r.separate.exit_code, 0);
        EXPECT_EQ(r.separate.out, full);
        EXPECT_GT(r.separate.stdin_position, 0) << "the prompt waits for input";
    } else {
        EXPECT_EQ(r.separate.exit_code, 1);
        EXPECT_EQ(r.separate.out, reported);
        EXPECT_EQ(r.separate.stdin_position, 0) << "no prompt, so no input is read";
    }
    EXPECT_EQ(r.separate.err, failure);
    EXPECT_EQ(r.merged.exit_code, r.separate.exit_code);
    // The closing error stands after the cleanup line here, unlike the errors of a failed step,
    // which stand before it.
    EXPECT_EQ(r.merged.out, c.close == 0 ? full : reported + failure);

    // The close's texts are fetched after the cleanup's second reading, so
    // nothing is written inside its timed interval.
    calls_builder tail;
    // The scripted readings are written out, because clock() would produce its own count. They lie
    // 12,999,999 nanoseconds apart, which is reported as 12 milliseconds.
    tail.call("vtl_clock_ns() = 3000000000")
        .call("vtl_db_close(task) = " + std::to_string(c.close))
        .call("vtl_task_close(task) = " + std::to_string(c.task_close))
        .call("vtl_tfs_term(tfs) = " + std::to_string(c.tfs_term))
        .call("vtl_clock_ns() = 3012999999");
    if (c.close != 0) tail.texts(c.close);
    ASSERT_GE(r.calls.size(), tail.lines.size());
    // The builder's raw lines serve here without folding: no two of them are alike, so there is no
    // repeat to shorten.
    EXPECT_EQ(std::vector<std::string>(r.calls.end() - static_cast<long>(tail.lines.size()),
                                       r.calls.end()),
              tail.lines);
}

// The second case has two failing releases and still exits with 0. Negative statuses and 2 are
// included because a close, unlike a walk, has no result but 0 that counts as success.
INSTANTIATE_TEST_SUITE_P(ReleaseStatuses, RunEnd,
                         testing::Values(close_case{"AllSucceed", 0, 0, 0},
                                         close_case{"TaskCloseAndTfsStopFail", 0, 20, 22},
                                         close_case{"CloseFindsTheDiskFull", 21, 0, 0},
                                         close_case{"CloseFailsNegative", -9, 0, 0},
                                         close_case{"CloseReturnsEnd", 2, 0, 0},
                                         close_case{"EveryReleaseFails", 20, 21, 22}),
                         [](const auto& info) { return std::string(info.param.name); });

struct input_case {
    const char* name;
    std::string stdin_data;
    std::vector<std::string> args;
};

void PrintTo(const input_case& c, std::ostream* os) {
    *os << c.name;
}

class FullRunInput : public testing::TestWithParam<input_case> {};

// Neither the arguments nor the rest of the input change the run; an
// input at its end ends the wait at once.
TEST_P(FullRunInput, LeavesTheRunUnchanged) {
    // The input goes in as data and not as a file, since the position it was read to is of no
    // interest here; output and exit status must equal those of a plain run.
    const run r = run_scripted(CLOCK_SCRIPT, GetParam().stdin_data, GetParam().args, false);
    EXPECT_EQ(r.separate.exit_code, 0);
    EXPECT_EQ(r.separate.out, native_line_ends(FULL_RUN_OUTPUT));
    EXPECT_EQ(r.separate.err, "");
}

// An empty input must not hang the prompt, and "TypedLine" leaves a second line unread. The
// arguments include one that looks like a help option and one that names the database, and neither
// may have an effect.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FullRunInput,
    testing::Values(input_case{"EndOfInput", "", {}}, input_case{"Enter", "\n", {}},
                    input_case{"TypedLine", "yes, please\nmore\n", {}},
                    input_case{"Arguments", "", {"--help", "-x", "lumo71_db"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
