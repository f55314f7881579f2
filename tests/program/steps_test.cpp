// The program's steps in-process against the scripted engine: the timing
// line's arithmetic, the sums, the update's wrap-around, and what the
// lifecycle hands to and releases in the engine.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "call_log.h"
#include "lumo71.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The two clock readings are in nanoseconds. The expected value is text, so that the test compares
// the digits as they are printed.
struct elapsed_case {
    uint64_t start;
    uint64_t end;
    const char* millisecs;
};

class PrintElapsed : public testing::TestWithParam<elapsed_case> {};

TEST_P(PrintElapsed, TruncatesTheUnsignedDifferenceToWholeMilliseconds) {
    CaptureStdout();
    print_elapsed("Cleanup:\t\t\t\t\t", GetParam().start, GetParam().end);
    EXPECT_EQ(GetCapturedStdout(),
              std::string("Cleanup:\t\t\t\t\t") + GetParam().millisecs + " millisecs\n");
}

// Division drops the remainder: 999,999 ns gives 0 and 1,999,999 ns gives 1. In the backwards case
// 1 to 0, the unsigned difference wraps to 18446744073709551615, and dividing by 1,000,000 leaves
// 18446744073709, the same as for 0 to UINT64_MAX.
INSTANTIATE_TEST_SUITE_P(Differences, PrintElapsed,
                         testing::Values(elapsed_case{0, 0, "0"}, elapsed_case{5, 999'999 + 5, "0"},
                                         elapsed_case{0, 1'999'999, "1"},
                                         elapsed_case{0, 2'000'000, "2"},
                                         // A large origin: only the difference counts.
                                         elapsed_case{UINT64_MAX - 1'000'000, UINT64_MAX, "1"},
                                         // Backwards: the modulo-2^64 difference, never negative.
                                         elapsed_case{1, 0, "18446744073709"},
                                         elapsed_case{0, UINT64_MAX, "18446744073709"}));

// Each test starts from an engine with no script, records or handles.
class Steps : public testing::Test {
  protected:
    void SetUp() override { scripted_reset(); }

    // Brings the scripted engine up as prepare_database would, quietly.
    vtl_task open_database() {
        // GoogleTest allows one stdout capture at a time, so a test must call this before it
        // starts its own. Taking the text here also keeps prepare's output out of what the test
        // compares later.
        CaptureStdout();
        // A fatal ASSERT needs a function returning void, so a failed prepare is recorded here and
        // the test still runs on.
        EXPECT_EQ(prepare_database(&tfs, &task), 0);
        GetCapturedStdout();
        return task;
    }

    // Both handles stay null until open_database fills them. Tests that declare a local task hide
    // the member with the same handle.
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
};

TEST_F(Steps, ReportStatusErrorWritesTheEngineTextsToStderrOnly) {
    CaptureStdout();
    CaptureStderr();
    // The format takes two strings: the status label first, then the status text. A negative
    // status shows that the sign reaches both.
    report_status_error("Error deleting a simple record from the lumo71 database (%s - %s)\n", -7);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(),
              "Error deleting a simple record from the lumo71 database (STATUS_-7 - the scripted "
              "text of status -7)\n");
}

TEST_F(Steps, PrepareHandsTheEmbeddedDictionaryAndItsLength) {
    open_database();
    // This compares addresses, not bytes: handing over a copy of the dictionary would fail. The
    // length below is written out as a number, so a dictionary that changes size shows up here
    // too.
    EXPECT_EQ(scripted_last_dictionary(), embedded_dictionary.data());
    EXPECT_EQ(scripted_last_dictionary_length(), 424);
    EXPECT_NE(tfs, nullptr);
    EXPECT_NE(task, nullptr);
}

TEST_F(Steps, PrepareEmptiesADatabaseThatHeldRecords) {
    // The record goes in before the prepare, as if left by an earlier run.
    scripted_add_record(7);
    open_database();
    EXPECT_EQ(scripted_record_count(), 0);
}

// The operation is the engine call that fails with the given status. The two flags tell which
// handles must be non-null afterwards.
struct prepare_failure {
    const char* operation;
    vtl_status status;
    bool tfs_set;
    bool task_set;
};

// GoogleTest finds this function through the type's namespace. Without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const prepare_failure& c, std::ostream* os) {
    *os << c.operation;
}

class PrepareFailure : public testing::TestWithParam<prepare_failure> {
  protected:
    void SetUp() override { scripted_reset(); }
};

// The failing call's status comes back unchanged, and only the handles of
// the calls that succeeded are set.
TEST_P(PrepareFailure, ReturnsTheStatusAndLeavesLaterHandlesNull) {
    const prepare_failure& f = GetParam();
    // The number is the ordinal of the call that fails, here the first one to that operation.
    scripted_set_result(f.operation, 1, f.status);
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(prepare_database(&tfs, &task), f.status);
    // A failed prepare prints no timing line; its message goes to stderr.
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_NE(GetCapturedStderr(), "");
    EXPECT_EQ(tfs != nullptr, f.tfs_set);
    EXPECT_EQ(task != nullptr, f.task_set);
}

// The rows follow the order of the calls. When vtl_task_open fails, the TFS handle is already set
// and the task is not; the last two calls fail with both handles set. The operation also becomes
// the test's name, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Calls, PrepareFailure,
                         testing::Values(prepare_failure{"vtl_tfs_init", -1, false, false},
                                         prepare_failure{"vtl_task_open", 2, true, false},
                                         prepare_failure{"vtl_db_open", 17, true, true},
                                         prepare_failure{"vtl_db_initialize", 2, true, true}),
                         [](const auto& info) { return std::string(info.param.operation); });

TEST_F(Steps, CleanupWithoutATaskStopsOnlyTheTfs) {
    // The stop is made to fail so that the result of 0 shows its status is dropped. The exact call
    // log proves that no close is tried for a null task.
    scripted_set_result("vtl_tfs_term", 1, 22);
    CaptureStdout();
    EXPECT_EQ(cleanup_engine(nullptr, nullptr), 0);
    EXPECT_EQ(GetCapturedStdout(), "Cleanup:\t\t\t\t\t0 millisecs\n");
    EXPECT_EQ(scripted_calls(),
              (std::vector<std::string>{"vtl_clock_ns() = 1", "vtl_tfs_term(null) = 22",
                                        "vtl_clock_ns() = 2"}));
}

TEST_F(Steps, CleanupGoesOnPastFailingReleaseCalls) {
    open_database();
    scripted_set_result("vtl_db_close", 1, 20);
    scripted_set_result("vtl_task_close", 1, 21);
    scripted_set_result("vtl_tfs_term", 1, 22);
    // Clock readings are counted from the reset. Prepare takes the first two, so the third and
    // fourth are the ones around the cleanup: 13,500,000 - 10,000,000 is 3.5 ms, printed as 3.
    scripted_set_clock(3, 10'000'000);
    scripted_set_clock(4, 13'500'000);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(cleanup_engine(tfs, task), 20);
    EXPECT_EQ(GetCapturedStdout(), "Cleanup:\t\t\t\t\t3 millisecs\n");
    EXPECT_EQ(GetCapturedStderr(), "");
    const std::vector<std::string> calls = scripted_calls();
    // Guards the iterator arithmetic below, since end() - 5 is invalid for a shorter log. Just the
    // tail is compared because the log also holds the calls made by prepare.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 5, calls.end()),
              (std::vector<std::string>{"vtl_clock_ns() = 10000000", "vtl_db_close(task) = 20",
                                        "vtl_task_close(task) = 21", "vtl_tfs_term(tfs) = 22",
                                        "vtl_clock_ns() = 13500000"}));
}

// The close's status comes back unreported; the task close's and the TFS
// stop's do not.
TEST_F(Steps, CleanupReturnsTheStatusOfTheDatabaseCloseAlone) {
    open_database();
    // The database close has no script and succeeds, so 21 or 22 could come back only if cleanup
    // passed on a later status.
    scripted_set_result("vtl_task_close", 1, 21);
    scripted_set_result("vtl_tfs_term", 1, 22);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(cleanup_engine(tfs, task), 0);
    GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(Steps, AddStoresRecordCountRecordsOfOne) {
    const vtl_task task = open_database();
    CaptureStdout();
    EXPECT_EQ(add_records(task), 0);
    // Unscripted clock readings lie one nanosecond apart, which truncates to 0 milliseconds.
    EXPECT_EQ(GetCapturedStdout(), "Add 50,000 records:\t\t\t\t0 millisecs\n");
    EXPECT_EQ(scripted_records(), std::vector<int32_t>(RECORD_COUNT, 1));
}

TEST_F(Steps, AddSetsIntColBeforeEveryCreate) {
    const vtl_task task = open_database();
    // The script changes the caller's buffer to 99 on each create. A step that set int_col once
    // before its loop would store 1 and then 99s.
    scripted_alter_created_buffers(99);
    CaptureStdout();
    EXPECT_EQ(add_records(task), 0);
    GetCapturedStdout();
    EXPECT_EQ(scripted_records(), std::vector<int32_t>(RECORD_COUNT, 1));
}

TEST_F(Steps, AddStopsAtTheFailingCreateAndKeepsWhatItStored) {
    const vtl_task task = open_database();
    // Failing the very last create is the strictest case: the RECORD_COUNT - 1 records before it
    // must remain, with nothing rolled back and no timing line printed.
    scripted_set_result("vtl_rec_create", RECORD_COUNT, 2);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(add_records(task), 2);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(),
              "Error adding a simple record to the lumo71 database (STATUS_2 - the scripted text "
              "of status 2)\n");
    EXPECT_EQ(scripted_record_count(), RECORD_COUNT - 1);
}

// The sum is the expected text, since the largest ones are beyond the range of a signed 64-bit
// number.
struct sum_case {
    const char* name;
    std::vector<int32_t> values;
    const char* sum;
};

void PrintTo(const sum_case& c, std::ostream* os) {
    *os << c.name;
}

class ScanSum : public testing::TestWithParam<sum_case> {
  protected:
    void SetUp() override { scripted_reset(); }
};

// Each int_col is sign-extended into a 64-bit sum printed unsigned.
TEST_P(ScanSum, PrintsTheSixtyFourBitSumUnsigned) {
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    CaptureStdout();
    ASSERT_EQ(prepare_database(&tfs, &task), 0);
    GetCapturedStdout();
    // The records must be added after the prepare, which empties the database.
    for (int32_t value : GetParam().values) scripted_add_record(value);
    CaptureStdout();
    EXPECT_EQ(scan_records(task), 0);
    EXPECT_EQ(GetCapturedStdout(), std::string("Scanning, reading, summing 50,000 records:\t0 "
                                               "millisecs\n\tSum = ") +
                                       GetParam().sum + "\n");
}

// A sign-extended -1 is 2^64 - 1; zero extension would print 4294967295 instead. Three times
// INT32_MAX is 6442450941, which overflows a 32-bit sum, and INT32_MIN gives 2^64 - 2^31.
INSTANTIATE_TEST_SUITE_P(
    Records, ScanSum,
    testing::Values(sum_case{"Empty", {}, "0"}, sum_case{"MinusOne", {-1}, "18446744073709551615"},
                    sum_case{"OneAndMinusOne", {1, -1}, "0"},
                    sum_case{"ThreeLargest", {INT32_MAX, INT32_MAX, INT32_MAX}, "6442450941"},
                    sum_case{"Smallest", {INT32_MIN}, "18446744071562067968"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Steps, ScanStartsEachRunFromZero) {
    const vtl_task task = open_database();
    scripted_add_record(5);
    CaptureStdout();
    EXPECT_EQ(scan_records(task), 0);
    EXPECT_EQ(scan_records(task), 0);
    const std::string out = GetCapturedStdout();
    // A sum carried over from the first scan would make the second print 10 instead of 5.
    EXPECT_EQ(out.find("Sum = 10"), std::string::npos) << out;
}

TEST_F(Steps, UpdateWrapsTheLargestValueToTheSmallest) {
    const vtl_task task = open_database();
    for (int32_t value : {INT32_MAX, -1, 41}) scripted_add_record(value);
    CaptureStdout();
    EXPECT_EQ(update_records(task), 0);
    EXPECT_EQ(GetCapturedStdout(), "Updating 50,000 records:\t\t\t0 millisecs\n");
    // The step adds one to each value. INT32_MAX must become INT32_MIN, which a plain signed
    // addition does not guarantee in C++.
    EXPECT_EQ(scripted_records(), (std::vector<int32_t>{INT32_MIN, 0, 42}));
}

TEST_F(Steps, UpdateFailingWriteLeavesTheLaterRecordsUntouched) {
    const vtl_task task = open_database();
    for (int i = 0; i < 5; ++i) scripted_add_record(1);
    // Writes one and two turn 1 into 2. The third fails, so its record and the two after it keep
    // 1, and the earlier updates are not undone.
    scripted_set_result("vtl_rec_write", 3, 20);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(update_records(task), 20);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(),
              "Error updating a simple record from the lumo71 database (STATUS_20 - the scripted "
              "text of status 20)\n");
    EXPECT_EQ(scripted_records(), (std::vector<int32_t>{2, 2, 1, 1, 1}));
}

TEST_F(Steps, DeleteRemovesEveryRecord) {
    const vtl_task task = open_database();
    for (int i = 0; i < 100; ++i) scripted_add_record(i);
    CaptureStdout();
    EXPECT_EQ(delete_records(task), 0);
    // The 50,000 is fixed text, not a count: this test holds 100 records.
    EXPECT_EQ(GetCapturedStdout(), "Deleting 50,000 records:\t\t\t0 millisecs\n");
    EXPECT_EQ(scripted_record_count(), 0);
}

TEST_F(Steps, DeleteFailingKeepsTheRecordsNotYetDeleted) {
    const vtl_task task = open_database();
    // The values are distinct so that the survivors show which records went. The third delete
    // fails on the record holding 2, which therefore stays.
    for (int i = 0; i < 5; ++i) scripted_add_record(i);
    scripted_set_result("vtl_rec_delete", 3, 24);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(delete_records(task), 24);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(),
              "Error deleting a simple record from the lumo71 database (STATUS_24 - the scripted "
              "text of status 24)\n");
    // The walk goes backwards: records 4 and 3 are gone.
    EXPECT_EQ(scripted_records(), (std::vector<int32_t>{0, 1, 2}));
}

}  // namespace
