// The two header copies of a finished commit, and the header writes of a
// commit that fails.  A commit leaves both copies holding it, so one byte
// rotted in either copy later reverts nothing and cuts nothing; a failure
// at any header write or sync leaves, at the next open, the old records or
// the new ones, whole; a failed second copy is rewritten by the next
// commit, after which damage to either copy again costs nothing.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fault_file_system.h"
#include "loop_support.h"
#include "testing_hooks.h"

namespace vtl_test {
namespace {

constexpr char DB_FILE[] = "lumo71_db.d0";
constexpr char JOURNAL_FILE[] = "lumo71_db.d0-journal";
constexpr uint32_t COPY_SIZE = 512;
constexpr uint32_t ROTTED_BYTE = 45;  // in the record count

// What the session under test does to the committed database.
enum class Change {
    first_commit,  // stores 3,024 records in a new file
    appended,      // adds 300 records past the committed pages
    rewritten,     // deletes every seventh record and adds 300
    emptied,       // deletes every record: the file keeps its header alone
};

struct Buffer {
    int32_t int_col = 0;
    char sysnulls = 0;
    char filler[3] = {};
};

vtl_status add_records(vtl_task task, int32_t first_value, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        Buffer buffer;
        buffer.int_col = first_value + i;
        if (vtl_status s = vtl_rec_create(SIMPLE_RECORD, &buffer, task, VTL_OPEN_DB)) return s;
    }
    return VTL_OK;
}

// Deletes every n-th record walked (n = 1: all of them).
vtl_status delete_every(vtl_task task, int n) {
    int visited = 0;
    vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (s == VTL_OK) {
        if (++visited % n == 0) s = vtl_rec_delete(task, VTL_OPEN_DB);
        if (s == VTL_OK) s = vtl_rec_next(task, VTL_OPEN_DB);
    }
    return s == VTL_END ? VTL_OK : s;
}

// Runs one session of `change` through `fs`: the status of the first call
// that failed (the close's when none did), and the records the session
// would have committed.
vtl_status run_change(vtl::FileSystem& fs, Change change, Contents* committed) {
    vtl::use_file_system(&fs);
    Engine engine;
    vtl_status s = engine.open();
    if (s == VTL_OK && change == Change::first_commit) s = add_records(engine.task, 1000, 3024);
    if (s == VTL_OK && change == Change::rewritten) s = delete_every(engine.task, 7);
    if (s == VTL_OK && change == Change::emptied) s = delete_every(engine.task, 1);
    if (s == VTL_OK && (change == Change::appended || change == Change::rewritten))
        s = add_records(engine.task, 9000, 300);
    if (s == VTL_OK) s = read_contents(engine.task, committed);
    const vtl_status closed = engine.close();
    vtl::use_file_system(nullptr);
    return s != VTL_OK ? s : closed;
}

// The disk before the session under test: empty for a first commit, else
// 3,024 records committed by one session.
DiskImage before(Change change, Contents* contents) {
    CrashFileSystem disk;
    contents->clear();
    if (change != Change::first_commit) {
        EXPECT_EQ(run_change(disk, Change::first_commit, contents), VTL_OK);
    }
    return save_disk(disk);
}

// A short account of a state for failure messages: the records and the
// sum of their values.
std::string summary(const Contents& contents) {
    int64_t records = 0, sum = 0;
    for (const auto& [value, count] : contents) {
        records += count;
        sum += value * count;
    }
    return std::to_string(records) + " records summing to " + std::to_string(sum);
}

void rot(CrashFileSystem& disk, int copy) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(disk.image(DB_FILE, &bytes));
    bytes[copy * COPY_SIZE + ROTTED_BYTE] ^= 0x10;
    disk.set_image(DB_FILE, bytes);
}

// The first record value whose count differs between `a` and `b`, for a
// failure message: the states are compared record by record.
std::string first_difference(const Contents& a, const Contents& b) {
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end() && *i == *j) ++i, ++j;
    if (i == a.end() && j == b.end()) return "none";
    const int32_t value =
        j == b.end() || (i != a.end() && i->first < j->first) ? i->first : j->first;
    const auto count = [value](const Contents& c) {
        const auto at = c.find(value);
        return at == c.end() ? int64_t{0} : at->second;
    };
    return "value " + std::to_string(value) + " held " + std::to_string(count(a)) +
           " times, expected " + std::to_string(count(b));
}

// A session in the same boot that deletes every seventh record through a
// small cache, so that evictions journal committed pages against the header
// its open chose and overwrite them, and a power loss before it commits.
void rewrite_until_power_loss(CrashFileSystem& disk) {
    vtl::use_file_system(&disk);
    vtl::set_page_cache_budget(SMALL_CACHE);
    Engine engine;
    EXPECT_EQ(engine.open(), VTL_OK);
    EXPECT_EQ(delete_every(engine.task, 7), VTL_OK);
    std::vector<uint8_t> journal;
    EXPECT_TRUE(disk.image(JOURNAL_FILE, &journal)) << "no committed page was overwritten";
    disk.crash(CrashMode::scramble);
    engine.close();
    vtl::set_page_cache_budget(0);
    vtl::use_file_system(nullptr);
    disk.restart();
}

// Each copy rotted in turn over `left`: the open must read `expected`,
// whole, and cut nothing from the file.
void expect_either_copy_may_rot(const DiskImage& left, const Contents& expected) {
    for (int copy = 0; copy < 2; ++copy) {
        SCOPED_TRACE(testing::Message() << "header copy " << copy << " rotted");
        CrashFileSystem disk;
        load_disk(disk, left);
        rot(disk, copy);
        Contents after;
        ASSERT_NO_FATAL_FAILURE(reopen_and_read(disk, &after));
        EXPECT_TRUE(after == expected) << summary(after) << ", not " << summary(expected);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(disk.image(DB_FILE, &bytes));
        EXPECT_EQ(bytes.size(), left.at(DB_FILE).size()) << "the open cut the file";
    }
}

struct RotCase {
    const char* name;
    Change change;
};

void PrintTo(const RotCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderRot : public testing::TestWithParam<RotCase> {};

TEST_P(HeaderRot, EitherCopyOfTheLastCommitMayRot) {
    const RotCase& c = GetParam();
    Contents old_contents, new_contents;
    const DiskImage start = before(c.change, &old_contents);
    CrashFileSystem disk;
    load_disk(disk, start);
    ASSERT_EQ(run_change(disk, c.change, &new_contents), VTL_OK);
    ASSERT_FALSE(new_contents == old_contents);
    expect_either_copy_may_rot(save_disk(disk), new_contents);
}

INSTANTIATE_TEST_SUITE_P(Commits, HeaderRot,
                         testing::Values(RotCase{"first_commit", Change::first_commit},
                                         RotCase{"appended", Change::appended},
                                         RotCase{"rewritten", Change::rewritten},
                                         RotCase{"emptied", Change::emptied}),
                         [](const testing::TestParamInfo<RotCase>& info) {
                             return std::string(info.param.name);
                         });

// A fault at the k-th of the header's writes or syncs in the session under
// test (the empty state of a new file counts: it is a header write too).
struct HeaderFaultCase {
    const char* name;
    Change change;
    FsOp op;
    uint64_t k;
    bool torn = false;
    // The reopen runs in the same boot, reading page 0 from the system's
    // cache, and power is lost after it: the header it settled on must have
    // been durable before it removed the journal.
    bool power_loss_after_reopen = false;
    // Then, on each of SEEDS disks, a session in the same boot overwrites
    // committed pages and power is lost before it commits: the header its
    // journal names must have been durable before the first overwrite.
    bool rewrite_then_power_loss = false;
};

constexpr uint32_t SEEDS = 32;

void PrintTo(const HeaderFaultCase& c, std::ostream* os) {
    *os << c.name;
}

// The session of `c.change` through `fs`, with the case's fault armed: the
// close's status.
vtl_status strike(FaultFileSystem& fs, const HeaderFaultCase& c, Contents* new_contents) {
    fs.arm({op_bit(c.op), c.k, false, VTL_IO_ERROR, c.torn, true});
    const vtl_status closed = run_change(fs, c.change, new_contents);
    EXPECT_GT(fs.injected(), 0u) << "no header operation struck";
    EXPECT_TRUE(closed == VTL_OK || closed == VTL_IO_ERROR) << vtl_status_label(closed);
    fs.disarm();
    return closed;
}

class HeaderFault : public testing::TestWithParam<HeaderFaultCase> {};

TEST_P(HeaderFault, LeavesTheOldOrTheNewStateAndTheNextCommitBothCopies) {
    const HeaderFaultCase& c = GetParam();
    Contents old_contents, new_contents;
    const DiskImage start = before(c.change, &old_contents);
    CrashFileSystem disk;
    load_disk(disk, start);
    FaultFileSystem fs(disk);
    const vtl_status closed = strike(fs, c, &new_contents);

    if (c.power_loss_after_reopen) {
        // Where the header cannot be made durable, the open fails with the
        // sync's status and the journal stays for the next one.
        fs.arm({op_bit(FsOp::sync), 1, false, VTL_IO_ERROR});
        vtl::use_file_system(&fs);
        Engine engine;
        EXPECT_EQ(engine.open(), VTL_IO_ERROR);
        engine.close();
        vtl::use_file_system(nullptr);
        std::vector<uint8_t> journal;
        EXPECT_TRUE(disk.image(JOURNAL_FILE, &journal)) << "the journal was removed";
    }
    fs.disarm();
    Contents after;
    ASSERT_NO_FATAL_FAILURE(reopen_and_read(fs, &after));
    if (closed == VTL_OK) {
        EXPECT_TRUE(after == new_contents) << summary(after);
    } else {
        EXPECT_TRUE(after == old_contents || after == new_contents)
            << summary(after) << ": neither " << summary(old_contents) << " nor "
            << summary(new_contents);
    }
    if (c.power_loss_after_reopen) {
        disk.crash(CrashMode::names_kept);
        disk.restart();
        Contents survived;
        ASSERT_NO_FATAL_FAILURE(reopen_and_read(disk, &survived));
        EXPECT_TRUE(survived == old_contents || survived == new_contents)
            << "after the power loss " << summary(survived) << ": neither " << summary(old_contents)
            << " nor " << summary(new_contents);
    }
    for (uint32_t seed = 1; c.rewrite_then_power_loss && seed <= SEEDS; ++seed) {
        SCOPED_TRACE(testing::Message() << "scrambled with seed " << seed);
        CrashFileSystem seeded(seed);
        load_disk(seeded, start);
        FaultFileSystem faults(seeded);
        Contents committed;
        strike(faults, c, &committed);
        ASSERT_NO_FATAL_FAILURE(rewrite_until_power_loss(seeded));
        Contents survived;
        ASSERT_NO_FATAL_FAILURE(reopen_and_read(seeded, &survived));
        EXPECT_TRUE(survived == old_contents || survived == committed)
            << "after the power loss " << summary(survived) << ": against the old records, "
            << first_difference(survived, old_contents) << "; against the new, "
            << first_difference(survived, committed);
    }

    // The next commit leaves both copies holding it, whatever the failed
    // one left in its copy.
    Contents next;
    ASSERT_EQ(run_change(disk, Change::appended, &next), VTL_OK);
    expect_either_copy_may_rot(save_disk(disk), next);
}

constexpr FsOp WRITE = FsOp::write, SYNC = FsOp::sync;

INSTANTIATE_TEST_SUITE_P(
    Faults, HeaderFault,
    testing::Values(
        // The commit point fails: the header written (whole, torn or not at
        // all) over synced pages, and the session rolled back no further.
        HeaderFaultCase{"appended_header_write", Change::appended, WRITE, 1},
        HeaderFaultCase{"appended_header_write_torn", Change::appended, WRITE, 1, true},
        HeaderFaultCase{"appended_header_sync", Change::appended, SYNC, 1},
        HeaderFaultCase{"rewritten_header_write_torn", Change::rewritten, WRITE, 1, true},
        HeaderFaultCase{"rewritten_header_sync", Change::rewritten, SYNC, 1},
        HeaderFaultCase{"emptied_header_sync", Change::emptied, SYNC, 1},
        // The same, then a reopen that finds the unsynced header in the
        // cache and the journal older than it, then a power loss that takes
        // the header's write but keeps the journal's removal.
        HeaderFaultCase{"rewritten_header_sync_then_reopen_and_power_loss", Change::rewritten, SYNC,
                        1, false, true},
        // A commit that only appended leaves no journal, so no open syncs
        // its cached header; a later session of that boot journals against
        // it and overwrites committed pages, and power is lost before that
        // session commits.
        HeaderFaultCase{"appended_header_sync_then_rewrite_and_power_loss", Change::appended, SYNC,
                        1, false, false, true},
        // The second copy fails after the commit point: the commit stands.
        HeaderFaultCase{"appended_second_copy_write", Change::appended, WRITE, 2},
        HeaderFaultCase{"appended_second_copy_sync", Change::appended, SYNC, 2},
        HeaderFaultCase{"rewritten_second_copy_sync", Change::rewritten, SYNC, 2},
        // A first commit: its empty state (write and sync 1), its header
        // (2) and the second copy (3), which held the empty state.
        HeaderFaultCase{"first_commit_empty_state_sync", Change::first_commit, SYNC, 1},
        HeaderFaultCase{"first_commit_header_write_torn", Change::first_commit, WRITE, 2, true},
        HeaderFaultCase{"first_commit_header_sync", Change::first_commit, SYNC, 2},
        HeaderFaultCase{"first_commit_second_copy_write", Change::first_commit, WRITE, 3},
        HeaderFaultCase{"first_commit_second_copy_sync", Change::first_commit, SYNC, 3}),
    [](const testing::TestParamInfo<HeaderFaultCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace vtl_test
