// The crash loop: the benchmark's workload over a committed database, with
// the machine losing power just before the k-th operation of chosen kinds,
// its unsynced writes dropped, kept or scrambled.  After each crash the
// database reopens over the survivors and must hold the old state or, when
// the crash struck inside the closing commit, the old or the new one: never
// a third.  A crash before close undoes vtl_db_initialize too.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "crash_file_system.h"
#include "journal_head.h"
#include "loop_support.h"
#include "pager_internal.h"
#include "testing_hooks.h"

namespace vtl_test {
namespace {

const Workload BENCHMARK;          // 50,000 added, updated, all deleted
const Workload KEEPING{50000, 3};  // every third deleted
// Over the committed records, changing, freeing and adding some.
const Workload OVER_COMMITTED{3000, 1, true};
// Both, with vtl_db_commit after each phase and in the middle of one.
const Workload COMMITTING{3000, 3, false, true};
const Workload OVER_COMMITTED_COMMITTING{3000, 1, true, true};

struct CrashCase {
    const char* name;
    FsOpMask kinds;
    CrashMode mode;
    size_t cache_budget;
    bool only_in_close;  // strike only at operations of the closing commit
    uint64_t max_runs;
    Workload workload = BENCHMARK;
};

// Test names show the case's name, not its bytes.
void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs the session; returns how many counted operations came before close.
struct Session {
    uint64_t before_close = 0;
    vtl_status close_status = VTL_OK;
    Progress progress;
};

Session run_session(CrashFileSystem& disk, FsOpMask kinds, size_t cache_budget,
                    const Workload& workload, const Contents& before) {
    vtl::use_file_system(&disk);
    vtl::set_page_cache_budget(cache_budget);
    Session s;
    Engine engine;
    if (vtl_status status = engine.open()) {
        s.progress.failure = status;
        s.progress.committed = before;
    } else {
        s.progress = run_workload(engine.task, workload, before);
    }
    s.before_close = disk.seen(kinds);
    s.close_status = engine.close();
    vtl::use_file_system(nullptr);
    vtl::set_page_cache_budget(0);
    return s;
}

class CrashLoop : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashLoop, EveryCrashLeavesTheOldOrTheNewState) {
    const CrashCase& c = GetParam();
    const Start& start = committed_start();
    const Contents result = workload_result(c.workload, start.contents);

    CrashFileSystem clean;
    load_disk(clean, start.disk);
    Session measured = run_session(clean, c.kinds, c.cache_budget, c.workload, start.contents);
    ASSERT_EQ(measured.progress.failure, VTL_OK) << measured.progress.failed_step;
    ASSERT_EQ(measured.close_status, VTL_OK);
    const uint64_t n = clean.seen(c.kinds);
    const uint64_t first = c.only_in_close ? measured.before_close : 0;
    std::printf("%s: %llu operations of the kinds, %llu of them in close\n", c.name,
                static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(n - measured.before_close));

    uint64_t crashes = 0, new_state = 0;
    for (uint64_t offset : strike_points(n - first, c.max_runs, 71)) {
        const uint64_t k = first + offset;
        SCOPED_TRACE(testing::Message() << c.name << ", crash before operation " << k);
        CrashFileSystem disk(static_cast<uint32_t>(k));
        load_disk(disk, start.disk);
        disk.crash_at(c.kinds, k, c.mode);
        Session s = run_session(disk, c.kinds, c.cache_budget, c.workload, start.contents);
        ASSERT_TRUE(disk.down());
        crashes += disk.crashes();
        disk.restart();

        Contents after;
        ASSERT_NO_FATAL_FAILURE(reopen_and_read(disk, &after));
        // Recovered and closed: the journal has gone.
        EXPECT_EQ(disk.paths(), std::vector<std::string>{"lumo71_db.d0"});
        // A crash before close leaves the session's last commit (or the
        // state it started from), or the one whose vtl_db_commit it cut.
        const Progress& p = s.progress;
        if (k <= s.before_close) {
            const bool in_commit = std::string(p.failed_step) == "commit";
            ASSERT_TRUE(after == p.committed ||
                        (in_commit && after == p.if_failed_call_took_effect))
                << "crash before close, in " << p.failed_step << ": " << describe(after);
        } else {
            ASSERT_TRUE(after == p.committed || after == result)
                << "a third state: " << describe(after);
            new_state += after == result;
        }
    }
    std::printf("%s: %llu crashes simulated; %llu left the new state\n", c.name,
                static_cast<unsigned long long>(crashes),
                static_cast<unsigned long long>(new_state));
}

constexpr FsOpMask WRITE = op_bit(FsOp::write), SYNC = op_bit(FsOp::sync);

INSTANTIATE_TEST_SUITE_P(
    Points, CrashLoop,
    testing::Values(
        CrashCase{"every_sync_dropped", SYNC | op_bit(FsOp::remove), CrashMode::drop, 0, false, 60},
        CrashCase{"every_sync_kept", SYNC | op_bit(FsOp::remove), CrashMode::keep, 0, false, 60},
        CrashCase{"every_sync_scrambled", SYNC | op_bit(FsOp::remove), CrashMode::scramble, 0,
                  false, 60},
        CrashCase{"every_sync_evicting", SYNC | op_bit(FsOp::remove), CrashMode::scramble,
                  SMALL_CACHE, false, 60},
        CrashCase{"mid_eviction", WRITE, CrashMode::scramble, SMALL_CACHE, false, 40},
        CrashCase{"mid_commit_scrambled", MUTATING_OPS, CrashMode::scramble, 0, true, 40},
        CrashCase{"mid_commit_kept", MUTATING_OPS, CrashMode::keep, 0, true, 30},
        CrashCase{"mid_commit_evicting", MUTATING_OPS, CrashMode::scramble, SMALL_CACHE, true, 40},
        CrashCase{"keeping_mid_commit", MUTATING_OPS, CrashMode::scramble, 0, true, 60, KEEPING},
        CrashCase{"keeping_mid_commit_dropped", MUTATING_OPS, CrashMode::drop, 0, true, 60,
                  KEEPING},
        CrashCase{"keeping_mid_eviction", MUTATING_OPS, CrashMode::scramble, SMALL_CACHE, false, 80,
                  KEEPING},
        // Every write, sync, cut and removal of a commit over the committed
        // records, each way a crash can leave them.
        CrashCase{"over_committed_mid_commit", MUTATING_OPS, CrashMode::scramble, 0, true, 1000,
                  OVER_COMMITTED},
        CrashCase{"over_committed_mid_commit_dropped", MUTATING_OPS, CrashMode::drop, 0, true, 1000,
                  OVER_COMMITTED},
        CrashCase{"over_committed_mid_commit_kept", MUTATING_OPS, CrashMode::keep, 0, true, 1000,
                  OVER_COMMITTED},
        CrashCase{"over_committed_evicting", MUTATING_OPS, CrashMode::scramble, SMALL_CACHE, false,
                  200, OVER_COMMITTED},
        // Sessions with several commits: a crash after commit N restores
        // commit N, one inside it commit N - 1 or N.
        CrashCase{"commits_every_op", MUTATING_OPS, CrashMode::scramble, 0, false, 1000,
                  COMMITTING},
        CrashCase{"commits_every_op_dropped", MUTATING_OPS, CrashMode::drop, 0, false, 1000,
                  COMMITTING},
        CrashCase{"commits_every_op_kept", MUTATING_OPS, CrashMode::keep, 0, false, 1000,
                  COMMITTING},
        CrashCase{"commits_evicting", MUTATING_OPS, CrashMode::scramble, SMALL_CACHE, false, 300,
                  COMMITTING},
        CrashCase{"over_committed_commits", MUTATING_OPS, CrashMode::scramble, SMALL_CACHE, false,
                  1000, OVER_COMMITTED_COMMITTING}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// A crash in the commit (at each of its operations, or a sample of them),
// then crashes at each step of
// the recovery that the next open runs: recovery cut short must come to the
// same state as recovery run whole.
TEST(CrashLoop, CrashDuringRecoveryComesToTheSameState) {
    const Start& start = committed_start();
    for (const Workload& workload : {BENCHMARK, KEEPING, OVER_COMMITTED}) {
        CrashFileSystem clean;
        load_disk(clean, start.disk);
        Session measured = run_session(clean, MUTATING_OPS, 0, workload, start.contents);
        ASSERT_EQ(measured.close_status, VTL_OK);
        uint64_t crashes = 0;
        const uint64_t in_close = clean.seen(MUTATING_OPS) - measured.before_close;
        for (uint64_t offset : strike_points(in_close, 12, 71)) {
            const uint64_t k = measured.before_close + offset;
            // What the crash in the commit left, and what a whole recovery
            // makes of it.
            DiskImage left;
            Contents whole;
            {
                CrashFileSystem disk(static_cast<uint32_t>(k));
                load_disk(disk, start.disk);
                disk.crash_at(MUTATING_OPS, k, CrashMode::scramble);
                run_session(disk, MUTATING_OPS, 0, workload, start.contents);
                ASSERT_TRUE(disk.down());
                disk.restart();
                ++crashes;
                left = save_disk(disk);
                ASSERT_NO_FATAL_FAILURE(reopen_and_read(disk, &whole));
                ASSERT_TRUE(whole == start.contents ||
                            whole == workload_result(workload, start.contents))
                    << describe(whole);
            }
            for (uint64_t j = 1;; ++j) {
                SCOPED_TRACE(testing::Message() << "commit crash before operation " << k
                                                << ", recovery crash before operation " << j);
                CrashFileSystem disk(static_cast<uint32_t>(j));
                load_disk(disk, left);
                disk.crash_at(MUTATING_OPS, j, CrashMode::scramble);
                {
                    vtl::use_file_system(&disk);
                    Engine engine;
                    engine.open();
                    engine.close();
                    vtl::use_file_system(nullptr);
                }
                bool struck = disk.down();
                crashes += disk.crashes();
                disk.crash_at(0, 0, CrashMode::drop);
                disk.restart();
                Contents after;
                ASSERT_NO_FATAL_FAILURE(reopen_and_read(disk, &after));
                ASSERT_EQ(after, whole) << describe(after);
                if (!struck) break;  // recovery and close ran to their end
            }
        }
        std::printf("%llu crashes simulated around recovery\n",
                    static_cast<unsigned long long>(crashes));
    }
}

// A checkpoint cut short: a session whose commits went into the redo log
// (vtl_db_commit after every phase of a workload over the committed
// records) closes, and the close's checkpoint copies the log into the file,
// syncs, writes both header copies and removes the log.  A power loss
// (unsynced writes dropped, kept or scrambled) or a kill (every write kept)
// before each of its writes, syncs, cuts and the removal, then again before
// each operation of the open that repeats it: every commit was durable
// before the checkpoint began, so the next open finds the last one, always,
// and leaves the file alone.
TEST(CrashLoop, CheckpointCutShortIsRepeatedByTheNextOpen) {
    const Start& start = committed_start();
    const Contents result = workload_result(OVER_COMMITTED_COMMITTING, start.contents);
    auto session = [&](CrashFileSystem& disk, uint64_t* before_close) {
        vtl::use_file_system(&disk);
        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        const Progress p = run_workload(engine.task, OVER_COMMITTED_COMMITTING, start.contents);
        ASSERT_EQ(p.failure, VTL_OK) << p.failed_step;
        ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK);
        *before_close = disk.seen(MUTATING_OPS);
        std::vector<uint8_t> log;
        EXPECT_TRUE(disk.image("lumo71_db.d0-journal", &log)) << "no commit went into the log";
        engine.close();
        vtl::use_file_system(nullptr);
    };
    CrashFileSystem clean;
    load_disk(clean, start.disk);
    uint64_t before_close = 0;
    ASSERT_NO_FATAL_FAILURE(session(clean, &before_close));
    const uint64_t n = clean.seen(MUTATING_OPS);
    ASSERT_GT(n, before_close + 3) << "the close wrote no checkpoint";
    uint64_t crashes = 0;
    for (CrashMode mode : {CrashMode::drop, CrashMode::keep, CrashMode::scramble}) {
        for (uint64_t k = before_close + 1; k <= n; ++k) {
            SCOPED_TRACE(testing::Message() << "crash before operation " << k << " of " << n
                                            << ", mode " << static_cast<int>(mode));
            CrashFileSystem disk(static_cast<uint32_t>(k));
            load_disk(disk, start.disk);
            disk.crash_at(MUTATING_OPS, k, mode);
            uint64_t ignored = 0;
            ASSERT_NO_FATAL_FAILURE(session(disk, &ignored));
            ASSERT_TRUE(disk.down());
            disk.restart();
            ++crashes;
            const DiskImage left = save_disk(disk);
            // The open that repeats the checkpoint, cut short in turn.
            for (uint64_t j = 1;; ++j) {
                SCOPED_TRACE(testing::Message() << "open crash before operation " << j);
                CrashFileSystem again(static_cast<uint32_t>(j));
                load_disk(again, left);
                again.crash_at(MUTATING_OPS, j, mode);
                {
                    vtl::use_file_system(&again);
                    Engine engine;
                    engine.open();
                    engine.close();
                    vtl::use_file_system(nullptr);
                }
                const bool struck = again.down();
                again.crash_at(0, 0, CrashMode::drop);
                again.restart();
                crashes += struck;
                Contents after;
                ASSERT_NO_FATAL_FAILURE(reopen_and_read(again, &after));
                ASSERT_EQ(after, result) << describe(after);
                EXPECT_EQ(again.paths(), std::vector<std::string>{"lumo71_db.d0"});
                if (!struck) break;
            }
        }
    }
    std::printf("%llu crashes simulated around checkpoints\n",
                static_cast<unsigned long long>(crashes));
}

// The process killed, not the machine: the workload over the committed
// database is killed before its k-th mutating operation, its writes left
// in the system's cache; the next process opens and closes over them (a
// log rolled forward, a tail cut) and the power goes before its j-th
// mutating operation, or after it.  The database then holds the state
// the killed session had committed, or, when the kill fell in a commit,
// the one that commit makes: never an older one, never damage.
TEST(CrashLoop, KillThenPowerLossDuringTheRestart) {
    const Start& start = committed_start();
    uint64_t states = 0;
    for (const Workload& workload : {OVER_COMMITTED_COMMITTING, COMMITTING}) {
        CrashFileSystem clean;
        load_disk(clean, start.disk);
        Session measured = run_session(clean, MUTATING_OPS, 0, workload, start.contents);
        ASSERT_EQ(measured.close_status, VTL_OK);
        const uint64_t n = clean.seen(MUTATING_OPS);
        const Contents result = workload_result(workload, start.contents);
        for (uint64_t k : strike_points(n, 24, 29)) {
            for (CrashMode mode : {CrashMode::drop, CrashMode::scramble, CrashMode::names_kept}) {
                for (uint64_t j = 1;; ++j) {
                    SCOPED_TRACE(testing::Message()
                                 << "kill before operation " << k << " of " << n
                                 << ", power loss before operation " << j
                                 << " of the restart, mode " << static_cast<int>(mode));
                    CrashFileSystem disk(static_cast<uint32_t>(k * 131 + j));
                    load_disk(disk, start.disk);
                    disk.kill_at(MUTATING_OPS, k);
                    Session s = run_session(disk, MUTATING_OPS, 0, workload, start.contents);
                    if (!disk.down()) disk.kill();  // after the close returned
                    disk.kill_at(0, 0);
                    disk.restart();
                    disk.crash_at(MUTATING_OPS, j, mode);
                    {
                        vtl::use_file_system(&disk);
                        Engine engine;
                        engine.open();
                        engine.close();
                        vtl::use_file_system(nullptr);
                    }
                    const bool struck = disk.crashes() > 0;
                    disk.crash_at(0, 0, CrashMode::drop);
                    if (!struck) disk.crash(mode);
                    disk.restart();
                    ++states;
                    Contents after;
                    ASSERT_NO_FATAL_FAILURE(reopen_and_read(disk, &after));
                    const Progress& p = s.progress;
                    const bool in_commit =
                        std::string(p.failed_step) == "commit" || s.close_status != VTL_OK;
                    const Contents result = workload_result(workload, start.contents);
                    ASSERT_TRUE(
                        after == p.committed ||
                        (in_commit && (after == p.if_failed_call_took_effect || after == result)) ||
                        (s.close_status == VTL_OK && after == result))
                        << "in " << p.failed_step << ": " << describe(after);
                    if (s.close_status == VTL_OK) {
                        ASSERT_EQ(after, result) << "the close had returned";
                    }
                    if (!struck) break;
                }
            }
        }
    }
    std::printf("%llu kill, restart and power loss states\n",
                static_cast<unsigned long long>(states));
}

// The first commit of a new database: its file's creation must be durable
// when close returns, or a power loss takes the whole file with it.
TEST(CrashLoop, FirstCommitOfANewDatabaseSurvivesPowerLoss) {
    CrashFileSystem disk;
    vtl::use_file_system(&disk);
    Contents committed;
    ASSERT_EQ(commit_contents({1, 2, 3}, 0, &committed), VTL_OK);
    vtl::use_file_system(nullptr);
    disk.crash(CrashMode::drop);
    disk.restart();
    Contents after;
    ASSERT_NO_FATAL_FAILURE(reopen_and_read(disk, &after));
    EXPECT_EQ(after, committed) << describe(after);
}

// A power loss inside the very first commit of a new file: there is no
// older header copy to fall back on, yet the next open must find the empty
// database (or the committed one), never a damaged file.
TEST(CrashLoop, CrashInTheFirstCommitLeavesAnEmptyOrTheNewDatabase) {
    uint64_t crashes = 0;
    // A first commit with data pages, and one that leaves only the header.
    for (const Workload& workload : {Workload{3000, 3}, Workload{3000, 1}}) {
        const Contents result = workload_result(workload);
        CrashFileSystem clean;
        Session measured = run_session(clean, MUTATING_OPS, 0, workload, Contents{});
        ASSERT_EQ(measured.close_status, VTL_OK);
        const uint64_t n = clean.seen(MUTATING_OPS);
        for (CrashMode mode : {CrashMode::drop, CrashMode::keep, CrashMode::scramble}) {
            for (uint64_t k = measured.before_close + 1; k <= n; ++k) {
                for (uint32_t seed = 1; seed <= (mode == CrashMode::scramble ? 8u : 1u); ++seed) {
                    SCOPED_TRACE(testing::Message()
                                 << "keeping " << workload.delete_every
                                 << ", crash before operation " << k << " of " << n << ", mode "
                                 << static_cast<int>(mode) << ", seed " << seed);
                    CrashFileSystem disk(seed);
                    disk.crash_at(MUTATING_OPS, k, mode);
                    run_session(disk, MUTATING_OPS, 0, workload, Contents{});
                    ASSERT_TRUE(disk.down());
                    crashes += disk.crashes();
                    disk.restart();
                    Contents after;
                    ASSERT_NO_FATAL_FAILURE(reopen_and_read(disk, &after));
                    ASSERT_TRUE(after.empty() || after == result) << describe(after);
                }
            }
        }
    }
    std::printf("%llu crashes simulated in first commits\n",
                static_cast<unsigned long long>(crashes));
}

// A power loss while the open keeps another database's journal aside (at
// each of the copy's creation, writes and sync, its move into a kept-aside
// name, the folder sync and the journal's removal): the journal is never
// lost and no kept-aside name ever holds part of it.  Whatever holds a
// kept-aside name holds the whole journal; the journal is at its own name
// or kept aside (a power loss just before its removal may leave it at both,
// and the next open keeps a second copy); and the next open finds the
// committed records and keeps the journal aside.
TEST(CrashLoop, CrashWhileKeepingAJournalAsideLosesNoJournalAndUsesNoName) {
    const Start& start = committed_start();
    constexpr char JOURNAL[] = "lumo71_db.d0-journal";
    vtl::Meta other;
    other.identity = 0x0123456789ABCDEFull;
    other.sequence = 2;
    other.page_count = 200;
    std::vector<uint8_t> journal(vtl::JOURNAL_HEAD_SIZE + 100 * vtl::JOURNAL_ENTRY_SIZE);
    for (size_t i = 0; i < journal.size(); ++i) journal[i] = static_cast<uint8_t>(i * 7 + i / 1040);
    vtl::encode_journal_head(other, journal.data());
    DiskImage beside = start.disk;
    beside[JOURNAL] = journal;

    const FsOpMask kinds = MUTATING_OPS | op_bit(FsOp::open);
    CrashFileSystem clean;
    load_disk(clean, beside);
    clean.reset_counts();
    {
        vtl::use_file_system(&clean);
        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        ASSERT_EQ(engine.close(), VTL_OK);
        vtl::use_file_system(nullptr);
    }
    std::vector<uint8_t> kept;
    ASSERT_TRUE(clean.image(vtl::kept_aside_name(JOURNAL, 1), &kept));
    ASSERT_EQ(kept, journal);
    const uint64_t n = clean.seen(kinds);
    uint64_t crashes = 0;
    for (CrashMode mode : {CrashMode::drop, CrashMode::keep, CrashMode::scramble}) {
        for (uint64_t k = 1; k <= n; ++k) {
            for (uint32_t seed = 1; seed <= (mode == CrashMode::scramble ? 8u : 1u); ++seed) {
                SCOPED_TRACE(testing::Message()
                             << "crash before operation " << k << " of " << n << ", mode "
                             << static_cast<int>(mode) << ", seed " << seed);
                CrashFileSystem disk(seed);
                load_disk(disk, beside);
                disk.crash_at(kinds, k, mode);
                {
                    vtl::use_file_system(&disk);
                    Engine engine;
                    engine.open();
                    engine.close();
                    vtl::use_file_system(nullptr);
                }
                ASSERT_TRUE(disk.down());
                crashes += disk.crashes();
                disk.restart();

                auto whole_at = [&](const std::string& name) {
                    std::vector<uint8_t> bytes;
                    return disk.image(name, &bytes) && bytes == journal;
                };
                bool somewhere = whole_at(JOURNAL);
                for (int i = 1; i <= vtl::KEPT_ASIDE_NAMES; ++i) {
                    const std::string name = vtl::kept_aside_name(JOURNAL, i);
                    std::vector<uint8_t> bytes;
                    if (!disk.image(name, &bytes)) continue;
                    EXPECT_EQ(bytes, journal) << name << " holds part of the journal";
                    somewhere = true;
                }
                EXPECT_TRUE(somewhere) << "the journal was lost";

                Contents after;
                ASSERT_NO_FATAL_FAILURE(reopen_and_read(disk, &after));
                ASSERT_EQ(after, start.contents);
                EXPECT_FALSE(whole_at(JOURNAL) || disk.image(JOURNAL, &kept));
                EXPECT_TRUE(whole_at(vtl::kept_aside_name(JOURNAL, 1)));
                EXPECT_FALSE(disk.image(vtl::kept_aside_name(JOURNAL, 3), &kept));
                if (HasFailure()) return;
            }
        }
    }
    std::printf("%llu crashes simulated while keeping a journal aside\n",
                static_cast<unsigned long long>(crashes));
}

}  // namespace
}  // namespace vtl_test
