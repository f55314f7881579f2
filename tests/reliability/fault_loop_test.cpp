// The fault loop: the benchmark's workload over a committed database, with
// the k-th operation of a kind failing, for k = 1, 2, 3, ... until the
// workload completes.  After each fault the database is reopened over what
// the disk holds: it must pass the integrity check and hold exactly a state
// that some successful close committed, never a mixture.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "fault_file_system.h"
#include "loop_support.h"
#include "testing_hooks.h"

namespace vtl_test {
namespace {

const Workload BENCHMARK;          // 50,000 added, updated, all deleted
const Workload KEEPING{50000, 3};  // every third deleted
// Over the committed records, changing, freeing and adding some: the
// commit rewrites committed pages, appends pages and leaves both kinds.
const Workload OVER_COMMITTED{3000, 1, true};
// Both, with vtl_db_commit after each phase and in the middle of one.
const Workload COMMITTING{3000, 3, false, true};
const Workload OVER_COMMITTED_COMMITTING{3000, 1, true, true};

struct FaultCase {
    const char* name;
    Fault fault;          // k is filled in by the loop
    size_t cache_budget;  // 0: the default
    uint64_t max_runs;
    Workload workload = BENCHMARK;
    bool only_in_commit = false;  // strike only at operations of the closing commit
};

// Test names show the case's name, not its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

struct RunResult {
    Progress progress;
    vtl_status close_status = VTL_OK;
    uint64_t injected = 0;
};

RunResult run_session(CrashFileSystem& disk, const Fault& fault, size_t cache_budget,
                      const Workload& workload) {
    FaultFileSystem fs(disk);
    vtl::use_file_system(&fs);
    vtl::set_page_cache_budget(cache_budget);
    fs.arm(fault);
    RunResult r;
    Engine engine;
    r.progress.done = committed_start().contents;
    if (vtl_status s = engine.open()) {
        r.progress.failure = s;
        r.progress.failed_step = "open";
        r.progress.if_failed_call_took_effect = r.progress.done;
        r.progress.committed = r.progress.done;
    } else {
        r.progress = run_workload(engine.task, workload, committed_start().contents);
    }
    r.close_status = engine.close();
    r.injected = fs.injected();
    vtl::use_file_system(nullptr);
    vtl::set_page_cache_budget(0);
    return r;
}

class FaultLoop : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultLoop, EveryFaultLeavesACommittedState) {
    const FaultCase& c = GetParam();
    const Start& start = committed_start();
    const Contents result = workload_result(c.workload, start.contents);

    // A clean run counts the operations to strike at.
    CrashFileSystem clean;
    load_disk(clean, start.disk);
    FaultFileSystem counter(clean);
    uint64_t before_commit = 0;
    {
        vtl::use_file_system(&counter);
        vtl::set_page_cache_budget(c.cache_budget);
        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        Progress p = run_workload(engine.task, c.workload, start.contents);
        ASSERT_EQ(p.failure, VTL_OK) << p.failed_step;
        ASSERT_EQ(p.done, result) << describe(p.done);
        before_commit = counter.seen(c.fault.kinds);
        ASSERT_EQ(engine.close(), VTL_OK);
        vtl::use_file_system(nullptr);
        vtl::set_page_cache_budget(0);
    }
    const uint64_t n = counter.seen(c.fault.kinds);
    std::printf("%s: %llu operations of the kinds, %llu of them in the commit\n", c.name,
                static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(n - before_commit));

    uint64_t faults = 0, old_kept = 0;
    const uint64_t first = c.only_in_commit ? before_commit : 0;
    std::vector<uint64_t> points;
    for (uint64_t offset : strike_points(n - first, c.max_runs, 71))
        points.push_back(first + offset);
    points.push_back(n + 1);  // the run that completes
    for (uint64_t k : points) {
        SCOPED_TRACE(testing::Message() << c.name << ", k = " << k);
        CrashFileSystem disk;
        load_disk(disk, start.disk);
        Fault fault = c.fault;
        fault.k = k;
        RunResult r = run_session(disk, fault, c.cache_budget, c.workload);
        faults += r.injected;

        vtl_status first_failure = r.progress.failure ? r.progress.failure : r.close_status;
        if (k > n) {
            ASSERT_EQ(r.injected, 0u);
            ASSERT_EQ(first_failure, VTL_OK) << r.progress.failed_step;
        } else {
            ASSERT_GT(r.injected, 0u);
        }
        if (first_failure != VTL_OK) {
            // The fault's own status comes back, not another.
            EXPECT_EQ(first_failure, c.fault.status)
                << "failed at " << (r.progress.failure ? r.progress.failed_step : "close") << ": "
                << vtl_status_label(first_failure);
        }

        Contents after;
        ASSERT_NO_FATAL_FAILURE(reopen_and_read(disk, &after));
        if (first_failure == VTL_OK) {
            ASSERT_EQ(after, result) << describe(after);
            continue;
        }
        const Progress& p = r.progress;
        if (p.failure != VTL_OK) {
            // An I/O failure ends the session: its close reports the failure
            // and rolls back to the last commit.  A failed commit leaves the
            // one before it, or its own where it failed at its header.
            if (std::string(p.failed_step) != "open") {
                EXPECT_EQ(r.close_status, p.failure) << "close after a failed " << p.failed_step;
            }
            const bool in_commit = std::string(p.failed_step) == "commit";
            ASSERT_TRUE(after == p.committed ||
                        (in_commit && after == p.if_failed_call_took_effect))
                << "after a failed " << p.failed_step << ": " << describe(after);
        } else {
            // A failed close commits nothing, or everything when it failed
            // after its commit point.
            ASSERT_TRUE(after == p.committed || after == result)
                << "a third state: " << describe(after);
        }
        if (after == start.contents) ++old_kept;
    }
    std::printf("%s: %llu faults injected over %zu runs; %llu left the old state\n", c.name,
                static_cast<unsigned long long>(faults), points.size(),
                static_cast<unsigned long long>(old_kept));
}

constexpr FsOpMask OPEN = op_bit(FsOp::open), READ = op_bit(FsOp::read),
                   WRITE = op_bit(FsOp::write), SYNC = op_bit(FsOp::sync),
                   TRUNCATE = op_bit(FsOp::truncate), REMOVE = op_bit(FsOp::remove);

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultLoop,
    testing::Values(
        FaultCase{"open_denied", {OPEN, 0, false, VTL_ACCESS_DENIED}, 0, 100},
        FaultCase{"read_error", {READ, 0, false, VTL_IO_ERROR}, 0, 100},
        FaultCase{"read_error_evicting", {READ, 0, false, VTL_IO_ERROR}, SMALL_CACHE, 100},
        FaultCase{"disk_full", {WRITE, 0, true, VTL_DISK_FULL, true}, 0, 100},
        FaultCase{"disk_full_evicting", {WRITE, 0, true, VTL_DISK_FULL, true}, SMALL_CACHE, 100},
        FaultCase{"write_error_evicting", {WRITE, 0, false, VTL_IO_ERROR}, SMALL_CACHE, 100},
        FaultCase{"sync_error", {SYNC, 0, false, VTL_IO_ERROR}, 0, 100},
        FaultCase{"sync_error_evicting", {SYNC, 0, true, VTL_IO_ERROR}, SMALL_CACHE, 100},
        FaultCase{"truncate_error", {TRUNCATE, 0, false, VTL_IO_ERROR}, 0, 100},
        FaultCase{"remove_error", {REMOVE, 0, false, VTL_IO_ERROR}, 0, 100},
        FaultCase{"any_read_only", {ALL_OPS, 0, true, VTL_READ_ONLY}, SMALL_CACHE, 100},
        // A session that keeps two thirds of its records: the commit rewrites
        // pages in place rather than cutting the file.
        FaultCase{"keeping_write_error", {WRITE, 0, false, VTL_IO_ERROR}, 0, 100, KEEPING},
        FaultCase{
            "keeping_any_error", {ALL_OPS, 0, false, VTL_IO_ERROR}, SMALL_CACHE, 100, KEEPING},
        // Sessions that keep the committed records: every write and every
        // sync of the commit struck, in turn, then any operation at all.
        FaultCase{"over_committed_commit_write_error",
                  {WRITE, 0, false, VTL_IO_ERROR},
                  0,
                  1000,
                  OVER_COMMITTED,
                  true},
        FaultCase{"over_committed_commit_torn_write",
                  {WRITE, 0, false, VTL_DISK_FULL, true},
                  0,
                  1000,
                  OVER_COMMITTED,
                  true},
        FaultCase{"over_committed_commit_sync_error",
                  {SYNC, 0, false, VTL_IO_ERROR},
                  0,
                  1000,
                  OVER_COMMITTED,
                  true},
        FaultCase{"over_committed_evicting_write_error",
                  {WRITE, 0, false, VTL_IO_ERROR},
                  SMALL_CACHE,
                  1000,
                  OVER_COMMITTED},
        FaultCase{"over_committed_evicting_sync_error",
                  {SYNC, 0, false, VTL_IO_ERROR},
                  SMALL_CACHE,
                  1000,
                  OVER_COMMITTED},
        FaultCase{"over_committed_any_error",
                  {ALL_OPS, 0, false, VTL_IO_ERROR},
                  SMALL_CACHE,
                  200,
                  OVER_COMMITTED},
        // Sessions with several commits: a failed one leaves the one
        // before it, and each that returned stays.
        FaultCase{"commits_write_error", {WRITE, 0, false, VTL_IO_ERROR}, 0, 1000, COMMITTING},
        FaultCase{
            "commits_torn_write", {WRITE, 0, false, VTL_DISK_FULL, true}, 0, 1000, COMMITTING},
        FaultCase{"commits_sync_error", {SYNC, 0, false, VTL_IO_ERROR}, 0, 1000, COMMITTING},
        FaultCase{"commits_any_error_evicting",
                  {ALL_OPS, 0, false, VTL_IO_ERROR},
                  SMALL_CACHE,
                  300,
                  COMMITTING},
        FaultCase{"over_committed_commits_write_error",
                  {WRITE, 0, false, VTL_IO_ERROR},
                  0,
                  1000,
                  OVER_COMMITTED_COMMITTING},
        FaultCase{"over_committed_commits_sync_error",
                  {SYNC, 0, false, VTL_IO_ERROR},
                  SMALL_CACHE,
                  1000,
                  OVER_COMMITTED_COMMITTING}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A fault during recovery: a commit cut short by a power loss leaves a hot
// journal; the open that rolls it back fails at its k-th operation, for
// every k.  The failed open reports the fault, and the next open still
// finds the old state.
TEST(FaultLoop, FaultDuringRecoveryLeavesTheOldState) {
    const Start& start = committed_start();
    const Workload keeping{50000, 3};
    // Strike the commit late, after the journal holds every committed page
    // and some of them have been overwritten.
    CrashFileSystem clean;
    load_disk(clean, start.disk);
    RunResult measured = run_session(clean, Fault{}, 0, keeping);
    ASSERT_EQ(measured.close_status, VTL_OK);
    const uint64_t writes = clean.seen(MUTATING_OPS);

    uint64_t faults = 0, hot_journals = 0;
    for (uint64_t back = 1; back <= 4; ++back) {
        CrashFileSystem crashed(static_cast<uint32_t>(back));
        load_disk(crashed, start.disk);
        crashed.crash_at(MUTATING_OPS, writes - back, CrashMode::keep);
        run_session(crashed, Fault{}, 0, keeping);
        ASSERT_TRUE(crashed.down());
        crashed.restart();
        const DiskImage left = save_disk(crashed);
        hot_journals += left.count("lumo71_db.d0-journal");

        for (uint64_t k = 1;; ++k) {
            SCOPED_TRACE(testing::Message() << "crash " << back << " before the end, fault " << k);
            CrashFileSystem disk;
            load_disk(disk, left);
            FaultFileSystem fs(disk);
            fs.arm({ALL_OPS, k, false, VTL_IO_ERROR});
            vtl::use_file_system(&fs);
            Engine engine;
            vtl_status opened = engine.open();
            engine.close();
            vtl::use_file_system(nullptr);
            faults += fs.injected();
            if (fs.injected() > 0) {
                EXPECT_EQ(opened, VTL_IO_ERROR) << vtl_status_label(opened);
            }
            fs.disarm();
            Contents after;
            ASSERT_NO_FATAL_FAILURE(reopen_and_read(fs, &after));
            ASSERT_TRUE(after == start.contents ||
                        after == workload_result(keeping, start.contents))
                << describe(after);
            if (fs.injected() == 0) break;
        }
    }
    EXPECT_GT(hot_journals, 0u) << "no crash left a journal to recover from";
    std::printf("%llu faults injected during recovery\n", static_cast<unsigned long long>(faults));
}

}  // namespace
}  // namespace vtl_test
