// The redo log over sessions of several commits, and logs damaged after
// they were synced: each case once lost or changed committed records, hung
// the open, or let a session go on after a failure.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "allocated_bytes.h"
#include "bytes.h"
#include "child_exit.h"
#include "fault_file_system.h"
#include "file_bytes.h"
#include "format.h"
#include "log_frame.h"
#include "lumo71.h"
#include "meta.h"
#include "test_child.h"
#include "testing_hooks.h"
#include "work_dir.h"
#include "workload.h"

namespace vtl_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char DB_FILE[] = "lumo71_db.d0";
constexpr char JOURNAL[] = "lumo71_db.d0-journal";
constexpr int32_t PER_PAGE = 63;

struct Buf {
    int32_t int_col = 0;
    char sysnulls = 0;
    char filler[3] = {};
};

void create(vtl_task task, int32_t n, int32_t value) {
    Buf b;
    b.int_col = value;
    for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_OK);
}

void rewrite_all(vtl_task task, int32_t value) {
    Buf b;
    for (vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB); s != VTL_END;
         s = vtl_rec_next(task, VTL_OPEN_DB)) {
        ASSERT_EQ(s, VTL_OK);
        ASSERT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_OK);
        b.int_col = value;
        ASSERT_EQ(vtl_rec_write(&b, task, VTL_OPEN_DB), VTL_OK);
    }
}

void rewrite_first(vtl_task task, int32_t value) {
    Buf b;
    ASSERT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_OK);
    b.int_col = value;
    ASSERT_EQ(vtl_rec_write(&b, task, VTL_OPEN_DB), VTL_OK);
}

// Deletes every record from the `keep`-th on (walking up), to the end.
void delete_from(vtl_task task, int32_t keep) {
    int32_t i = 0;
    for (vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB); s != VTL_END;
         s = vtl_rec_next(task, VTL_OPEN_DB)) {
        ASSERT_EQ(s, VTL_OK);
        if (i++ >= keep) {
            ASSERT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK);
        }
    }
}

Contents read_all(vtl_task task, vtl_status* status) {
    Contents c;
    *status = read_contents(task, &c);
    return c;
}

// 3,000 records of 9 committed, then rewritten to 10 and committed through
// the log: the file and the log as the disk holds them once that commit
// returned (the close then checkpoints the log away).
void synced_log_of_one_commit(Bytes* db, Bytes* log) {
    commit_values(3000, 9);
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, 10));
    ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK);
    *db = read_file_bytes(DB_FILE);
    *log = read_file_bytes(JOURNAL);
    ASSERT_EQ(engine.close(), VTL_OK);
}

// The four commits of the case below, in an open session.
void shrink_and_regrow(vtl_task t) {
    // A
    ASSERT_NO_FATAL_FAILURE(rewrite_first(t, 9));
    ASSERT_NO_FATAL_FAILURE(create(t, 2 * PER_PAGE, 1));
    ASSERT_EQ(vtl_db_commit(t, VTL_OPEN_DB), VTL_OK);
    ASSERT_TRUE(std::filesystem::exists(JOURNAL)) << "A went through the log";
    // B1
    ASSERT_NO_FATAL_FAILURE(rewrite_all(t, 2));
    ASSERT_EQ(vtl_db_commit(t, VTL_OPEN_DB), VTL_OK);
    // B2
    ASSERT_NO_FATAL_FAILURE(delete_from(t, 2 * PER_PAGE));
    ASSERT_EQ(vtl_db_commit(t, VTL_OPEN_DB), VTL_OK);
    // C
    ASSERT_NO_FATAL_FAILURE(create(t, 2 * PER_PAGE, 3));
    ASSERT_EQ(vtl_db_commit(t, VTL_OPEN_DB), VTL_OK);
}

// Several vtl_db_commit in one session, all through the log:
//   A: rewrites a record of page 1 (so the commit goes to the log, the
//      header stays at n = 2) and appends pages 3 and 4 (in place);
//   B1: rewrites every record: pages 1..4 get frames in the log (4 is at
//      or below the floor max(2, 4));
//   B2: deletes the records of pages 3 and 4: n = 2, the file cut to 2;
//   C: appends 126 records again: pages 3 and 4, now above the floor
//      max(2, 2), go in place.
// A crash after C's vtl_db_commit returned (the files copied while the
// session is open) must bring back C's state.
TEST(LogSessions, PageCutAndRewrittenInPlaceIsNotRevertedByAnOlderFrame) {
    WorkDir dir;
    commit_values(2 * PER_PAGE, 9);  // pages 1, 2 full
    Bytes db, log;
    Contents in_session;
    {
        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        vtl_task t = engine.task;
        ASSERT_NO_FATAL_FAILURE(shrink_and_regrow(t));
        vtl_status s = VTL_OK;
        in_session = read_all(t, &s);
        ASSERT_EQ(s, VTL_OK);
        // The crash: what the disk holds now.
        db = read_file_bytes(DB_FILE);
        log = read_file_bytes(JOURNAL);
        ASSERT_EQ(engine.close(), VTL_OK);
    }
    const Contents expected = {{2, 2 * PER_PAGE}, {3, 2 * PER_PAGE}};
    EXPECT_EQ(describe(in_session), describe(expected));
    EXPECT_EQ(describe(contents_on_disk()), describe(expected)) << "after a clean close";

    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, log);
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    EXPECT_EQ(vtl_db_check(engine.task, VTL_OPEN_DB), VTL_OK);
    vtl_status s = VTL_OK;
    const Contents after = read_all(engine.task, &s);
    EXPECT_EQ(s, VTL_OK);
    EXPECT_EQ(describe(after), describe(expected)) << "after the crash's roll forward";
    EXPECT_EQ(engine.close(), VTL_OK);
}

// The same four commits, no crash: the close's checkpoint fails at its
// first write (an I/O error), so vtl_db_close reports the failure and the
// next open repeats the checkpoint from the log.  It must bring C's state.
TEST(LogSessions, CloseWhoseCheckpointFailsThenReopenKeepsTheLastCommit) {
    WorkDir dir;
    commit_values(2 * PER_PAGE, 9);
    FaultFileSystem faulty(vtl::os_file_system());
    vtl::use_file_system(&faulty);
    {
        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        ASSERT_NO_FATAL_FAILURE(shrink_and_regrow(engine.task));
        Fault f;
        f.kinds = op_bit(FsOp::write);
        f.k = 1;
        faulty.arm(f);
        EXPECT_EQ(engine.close(), VTL_IO_ERROR);
    }
    vtl::use_file_system(nullptr);
    const Contents expected = {{2, 2 * PER_PAGE}, {3, 2 * PER_PAGE}};
    EXPECT_EQ(describe(contents_on_disk()), describe(expected));
}

// A commit that leaves more than 32 MiB of log checkpoints it; the
// checkpoint fails (its first header write, an I/O error).  The commit
// itself returns 0 (it is durable in the log), but "an I/O failure ...
// ends the session (every later operation but close returns it)".
TEST(LogSessions, FailedCheckpointAtACommitEndsTheSession) {
    WorkDir dir;
    constexpr int32_t N = 1000 * PER_PAGE;  // 1,000 pages: 1,001 frames a commit
    commit_values(N, 0);
    FaultFileSystem faulty(vtl::os_file_system());
    vtl::use_file_system(&faulty);
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    int c = 1;
    for (; c <= 32; ++c) {
        ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, c));
        ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK);
    }
    ASSERT_LT(std::filesystem::file_size(JOURNAL), uint64_t{32} << 20);
    ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, c));
    Fault f;
    f.kinds = op_bit(FsOp::write);
    f.k = 1;
    f.header_only = true;
    faulty.arm(f);
    EXPECT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK) << "durable in the log";
    EXPECT_EQ(faulty.injected(), 1u) << "the checkpoint ran and failed";
    faulty.disarm();
    // The session has ended: every later call but the close says so.
    Buf b;
    b.int_col = 77;
    const vtl_status create = vtl_rec_create(SIMPLE_RECORD, &b, engine.task, VTL_OPEN_DB);
    const vtl_status first = vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB);
    const vtl_status write = vtl_rec_write(&b, engine.task, VTL_OPEN_DB);
    EXPECT_EQ(create, VTL_IO_ERROR) << "vtl_rec_create after the failed checkpoint";
    EXPECT_EQ(first, VTL_IO_ERROR) << "vtl_rec_first after the failed checkpoint";
    EXPECT_EQ(write, VTL_IO_ERROR) << "vtl_rec_write after the failed checkpoint";
    EXPECT_EQ(engine.close(), VTL_IO_ERROR);
    vtl::use_file_system(nullptr);
    const Contents expected = {{c, N}};
    EXPECT_EQ(describe(contents_on_disk()), describe(expected));
}

// The sequence of the header copy that page 0 holds newest.
uint64_t header_sequence_in_file() {
    const Bytes now = read_file_bytes(DB_FILE);
    vtl::Meta m0, m1;
    vtl::decode_meta(now.data(), &m0);
    vtl::decode_meta(now.data() + vtl::META_COPY_SIZE, &m1);
    return std::max(m0.sequence, m1.sequence);
}

// Over a file of 33,000 pages, a commit that rewrites every page leaves
// 34 MB of log: past 32 MiB, within twice the file, so no checkpoint
// writes every page a second time.  The next such commit passes twice the
// file and checkpoints.
TEST(LogSessions, TheCheckpointBoundGrowsWithTheFile) {
    WorkDir dir;
    constexpr int32_t N = 33000 * PER_PAGE;
    commit_values(N, 0);
    {
        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, 1));
        ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK);
        EXPECT_GT(std::filesystem::file_size(JOURNAL), uint64_t{32} << 20);
        EXPECT_EQ(header_sequence_in_file(), 1u) << "no checkpoint";
        ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, 2));
        ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK);
        EXPECT_EQ(header_sequence_in_file(), 3u) << "checkpointed";
        ASSERT_EQ(engine.close(), VTL_OK);
    }
    const Contents expected = {{2, N}};
    EXPECT_EQ(describe(contents_on_disk()), describe(expected));
}

// A walk that crosses a vtl_db_commit whose log passes 32 MiB (so the
// commit checkpoints it and the next frame begins a new log), with a small
// cache (pages evicted into both logs and read back), then deletes the
// rest and commits again; a crash then (files copied) and a clean close
// must both give the last commit.
TEST(LogSessions, WalkAcrossACheckpointingCommit) {
    WorkDir dir;
    constexpr int32_t N = 1000 * PER_PAGE;
    commit_values(N, 0);
    vtl::set_page_cache_budget(64 * 1024);
    Bytes db, log;
    {
        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        vtl_task t = engine.task;
        for (int c = 1; c <= 32; ++c) {
            ASSERT_NO_FATAL_FAILURE(rewrite_all(t, c));
            ASSERT_EQ(vtl_db_commit(t, VTL_OPEN_DB), VTL_OK);
        }
        Buf b;
        int32_t i = 0;
        vtl_status s = vtl_rec_first(SIMPLE_RECORD, t, VTL_OPEN_DB);
        for (; s == VTL_OK; s = vtl_rec_next(t, VTL_OPEN_DB), ++i) {
            ASSERT_EQ(vtl_rec_read(&b, t, VTL_OPEN_DB), VTL_OK);
            ASSERT_EQ(b.int_col, 32) << i;
            if (i == N / 2) {
                ASSERT_EQ(vtl_db_commit(t, VTL_OPEN_DB), VTL_OK);  // checkpoints
                ASSERT_EQ(header_sequence_in_file(), 34u) << "checkpointed";
            }
            if (i < 3 * N / 4) {
                b.int_col = i < N / 2 ? 100 : 200;
                ASSERT_EQ(vtl_rec_write(&b, t, VTL_OPEN_DB), VTL_OK);
            } else {
                ASSERT_EQ(vtl_rec_delete(t, VTL_OPEN_DB), VTL_OK);
            }
        }
        ASSERT_EQ(s, VTL_END);
        ASSERT_EQ(vtl_db_commit(t, VTL_OPEN_DB), VTL_OK);
        db = read_file_bytes(DB_FILE);
        log = read_file_bytes(JOURNAL);
        ASSERT_EQ(engine.close(), VTL_OK);
    }
    vtl::set_page_cache_budget(0);
    const Contents expected = {{100, N / 2}, {200, N / 4}};
    EXPECT_EQ(describe(contents_on_disk()), describe(expected)) << "after the close";
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, log);
    EXPECT_EQ(describe(contents_on_disk()), describe(expected)) << "after a crash";
}

// Puts `db` and `log` in place; the open must refuse them as damaged and
// leave both byte for byte.
void expect_refused_as_it_stands(const Bytes& db, const Bytes& log) {
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, log);
    Engine engine;
    EXPECT_EQ(engine.open(), VTL_DAMAGED);
    engine.close();
    EXPECT_EQ(read_file_bytes(JOURNAL), log) << "the log stays as it was";
    EXPECT_EQ(read_file_bytes(DB_FILE), db) << "the file stays as it was";
}

// The most frames a log may hold, lowered to 300 over a file of 200 pages
// with a cache of far fewer.  Commits of 201 frames each go on, one after
// another: each checkpoints once the log holds half the bound.  A commit
// that rewrites every page twice would need 400: VTL_DB_FULL, the session
// ends, and the last commit stays.  A log whose frames check past the
// bound is not one this engine wrote and is refused; at one frame more it
// is read whole.
TEST(LogSessions, TheLogsFrameBound) {
    WorkDir dir;
    constexpr int32_t N = 200 * PER_PAGE;
    commit_values(N, 0);
    vtl::set_page_cache_budget(64 * 1024);
    vtl::set_log_frame_limit(300);
    {
        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        for (int c = 1; c <= 3; ++c) {
            ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, c));
            ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK) << c;
        }
        vtl_status failed = VTL_OK;
        Buf b;
        for (int pass = 0; pass < 2 && failed == VTL_OK; ++pass) {
            vtl_status s = vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB);
            for (; s == VTL_OK; s = vtl_rec_next(engine.task, VTL_OPEN_DB)) {
                s = vtl_rec_read(&b, engine.task, VTL_OPEN_DB);
                b.int_col = 99;
                if (s == VTL_OK) s = vtl_rec_write(&b, engine.task, VTL_OPEN_DB);
                if (s != VTL_OK) break;
            }
            if (s != VTL_END) failed = s;
        }
        EXPECT_EQ(failed, VTL_DB_FULL) << "the second rewrite of every page";
        EXPECT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_DB_FULL);
        EXPECT_EQ(engine.close(), VTL_DB_FULL);
    }
    vtl::set_log_frame_limit(0);
    EXPECT_EQ(describe(contents_on_disk()), describe(Contents{{3, N}}));

    // 200 frames and the commit record, frame 200.
    Bytes db, log;
    {
        Engine engine;
        ASSERT_EQ(engine.open(), VTL_OK);
        ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, 4));
        ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK);
        db = read_file_bytes(DB_FILE);
        log = read_file_bytes(JOURNAL);
        ASSERT_EQ(engine.close(), VTL_OK);
    }
    vtl::set_page_cache_budget(0);
    ASSERT_EQ(log.size(), vtl::log_frame_offset(201));
    vtl::set_log_frame_limit(200);
    expect_refused_as_it_stands(db, log);
    vtl::set_log_frame_limit(201);
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, log);
    EXPECT_EQ(describe(contents_on_disk()), describe(Contents{{4, N}}));
    vtl::set_log_frame_limit(0);
}

// A log holding a returned commit (synced) whose 48-byte head later rots
// (one bit of the salt): the head is no longer whole, but a commit record
// of a later state than the file's stands behind it, which is written only
// once the head was synced.  Taken for a log never synced, it would be
// removed (the file's pages are the base state and verify) and the commit
// gone without a word; it is damage: the open refuses and changes nothing.
TEST(LogSessions, RottedHeadOfASyncedLogIsNotDroppedInSilence) {
    WorkDir dir;
    Bytes db, log;
    ASSERT_NO_FATAL_FAILURE(synced_log_of_one_commit(&db, &log));
    log[33] ^= 0x01;  // the salt
    expect_refused_as_it_stands(db, log);
}

// A log whose one commit record, resealed, counts ten pages more than the
// file and the log hold together: no commit of this engine leaves that (it
// syncs the pages it writes in place before its record).  Rolled forward,
// its header would count pages that are not there; the open refuses
// instead and changes nothing.
TEST(LogSessions, CommitRecordCountingPagesNowhereIsRefused) {
    WorkDir dir;
    Bytes db, log;
    ASSERT_NO_FATAL_FAILURE(synced_log_of_one_commit(&db, &log));
    vtl::LogHead head;
    ASSERT_TRUE(vtl::decode_log_head(log.data(), log.size(), &head));
    const uint64_t last = (log.size() - vtl::LOG_HEAD_SIZE) / vtl::LOG_FRAME_SIZE - 1;
    uint8_t* record = log.data() + vtl::log_frame_offset(last);
    vtl::Meta meta;
    ASSERT_EQ(vtl::decode_meta(record + vtl::LOG_FRAME_HEAD_SIZE, &meta), vtl::MetaKind::VALID);
    meta.page_count += 10;
    vtl::encode_meta(meta, record + vtl::LOG_FRAME_HEAD_SIZE);
    vtl::seal_log_frame(record, 0, static_cast<uint32_t>(meta.sequence), head, last);
    expect_refused_as_it_stands(db, log);
}

// A synced log with a frame inserted into it, or one taken out: every
// later frame is off the index its checksum binds it to, and the log reads
// like a torn tail, but the header copies of the commit record behind it
// still check on their own.  Dropping the commit as torn would revert a
// commit that returned; the open refuses and changes nothing.
TEST(LogSessions, AFrameInsertedIntoOrTakenOutOfASyncedLogIsRefused) {
    WorkDir dir;
    Bytes db, log;
    ASSERT_NO_FATAL_FAILURE(synced_log_of_one_commit(&db, &log));
    const auto frame = [&](uint64_t k) { return log.begin() + vtl::log_frame_offset(k); };
    Bytes inserted = log;
    inserted.insert(inserted.begin() + vtl::log_frame_offset(1), frame(0), frame(1));
    Bytes taken_out = log;
    taken_out.erase(taken_out.begin() + vtl::log_frame_offset(1),
                    taken_out.begin() + vtl::log_frame_offset(2));
    for (const Bytes* changed : {&inserted, &taken_out}) {
        SCOPED_TRACE(changed == &inserted ? "inserted" : "taken out");
        expect_refused_as_it_stands(db, *changed);
    }
}

// The log's name changed by someone else between two commits of a session
// (POSIX: a name moved over, or linked to, an open file).
struct LogTampering {
    const char* name;
    void (*tamper)();
    vtl_status status;  // the next commit's
};

void PrintTo(const LogTampering& c, std::ostream* os) {
    *os << c.name;
}

constexpr char ELSEWHERE[] = "someone-elses-name";

const LogTampering LOG_TAMPERINGS[] = {
    // A copy moved over the name: the log the session holds is no longer
    // the one the name holds.
    {"replaced",
     [] {
         std::filesystem::copy_file(JOURNAL, ELSEWHERE);
         std::filesystem::rename(ELSEWHERE, JOURNAL);
     },
     VTL_FILE_GONE},
    {"second_link", [] { std::filesystem::create_hard_link(JOURNAL, ELSEWHERE); }, VTL_LINKED},
};

class LogChangedBetweenCommits : public testing::TestWithParam<LogTampering> {};

// The next commit writes no commit record into a log its name no longer
// holds alone: it fails with the status and ends the session, and once the
// second name is gone the log at the name gives the last commit.
TEST_P(LogChangedBetweenCommits, FailsTheNextCommitAndKeepsTheLastOne) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows moves no name over a file held open, and the engine's log is held "
                    "open without sharing its deletion";
#endif
    const LogTampering& c = GetParam();
    WorkDir dir;
    commit_values(3000, 9);
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, 10));
    ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK);
    ASSERT_TRUE(std::filesystem::exists(JOURNAL));
    c.tamper();
    ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, 11));
    EXPECT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), c.status);
    EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB), c.status) << "ended";
    EXPECT_EQ(engine.close(), c.status);
    std::filesystem::remove(ELSEWHERE);
    EXPECT_EQ(describe(contents_on_disk()), describe(Contents{{10, 3000}}));
}

INSTANTIATE_TEST_SUITE_P(LogSessions, LogChangedBetweenCommits, testing::ValuesIn(LOG_TAMPERINGS),
                         [](const testing::TestParamInfo<LogTampering>& info) {
                             return std::string(info.param.name);
                         });

// The index of the log's first frame that checks as a frame of `page`, or
// the log's frame count when none does.
uint64_t frame_of_page(const Bytes& log, uint32_t page) {
    vtl::LogHead head;
    if (!vtl::decode_log_head(log.data(), log.size(), &head)) return 0;
    uint64_t index = 0;
    for (; vtl::log_frame_offset(index + 1) <= log.size(); ++index) {
        uint32_t p = 0, sequence = 0;
        if (vtl::check_log_frame(log.data() + vtl::log_frame_offset(index), head, index, &p,
                                 &sequence) &&
            p == page)
            break;
    }
    return index;
}

// A session whose cache holds few pages reads its logged pages back from
// the log.  A frame that rotted since its commit is VTL_DAMAGED when read
// back, never its bytes as records, and the close (whose checkpoint meets
// it too) and the next open leave the file and the log as they are.
TEST(LogSessions, RottedFrameReadBackInASessionIsDamaged) {
    WorkDir dir;
    commit_values(3000, 9);
    vtl::set_page_cache_budget(16 * 1024);
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    ASSERT_NO_FATAL_FAILURE(rewrite_all(engine.task, 10));
    ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK);
    vtl::set_page_cache_budget(0);
    // The frame of page 1, long evicted: the walk below reads it first.
    Bytes log = read_file_bytes(JOURNAL);
    const uint64_t frame = frame_of_page(log, 1);
    ASSERT_LE(vtl::log_frame_offset(frame + 1), log.size()) << "no frame of page 1";
    log[vtl::log_frame_offset(frame) + vtl::LOG_FRAME_HEAD_SIZE + 200] ^= 0x10;
    write_file_bytes(JOURNAL, log);  // through the same file: the session holds it open
    const Bytes db = read_file_bytes(DB_FILE);

    EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB), VTL_DAMAGED);
    EXPECT_EQ(engine.close(), VTL_DAMAGED);
    EXPECT_EQ(read_file_bytes(JOURNAL), log) << "the log stays as it was";
    EXPECT_EQ(read_file_bytes(DB_FILE), db) << "the file stays as it was";
    expect_refused_as_it_stands(db, log);
}

// The file cut short under a session: the walk's read-ahead comes back
// short.  The records of the pages still there are read, each once; the
// first page past the cut is VTL_DAMAGED, not a page read before or a
// neighbour's image.
TEST(LogSessions, ReadAheadCutShortByTheFilesEnd) {
    WorkDir dir;
    constexpr int32_t PAGES = 48, KEPT = 21;
    commit_values(PAGES * PER_PAGE, 9);
    vtl::set_page_cache_budget(16 * 1024);
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    vtl::set_page_cache_budget(0);
    std::filesystem::resize_file(DB_FILE, vtl::page_offset(KEPT + 1));
    Buf b;
    int32_t read = 0;
    vtl_status s = vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB);
    for (; s == VTL_OK; s = vtl_rec_next(engine.task, VTL_OPEN_DB), ++read) {
        ASSERT_EQ(vtl_rec_read(&b, engine.task, VTL_OPEN_DB), VTL_OK);
        ASSERT_EQ(b.int_col, 9);
    }
    EXPECT_EQ(s, VTL_DAMAGED);
    EXPECT_EQ(read, KEPT * PER_PAGE);
    engine.close();
}

// A log whose one commit is whole, followed by a torn tail with a hole:
// the frame after the commit fails, and data stands again further on at a
// block that starts inside a frame (what an unsynced tail can leave when
// some of its writes were lost and a later one reached the disk).  The
// open must end (rolling the whole commit forward), not loop.  It runs in
// a child (this test again), which a hang leaves to be killed.
TEST(LogSessions, SparseTornTailDoesNotHangTheOpen) {
    if (const char* folder = test_child_word()) {
        std::filesystem::current_path(folder);
        Engine engine;
        const vtl_status s = engine.open();
        Contents c;
        const vtl_status r = s == VTL_OK ? read_contents(engine.task, &c) : s;
        engine.close();
        exit_child(s == VTL_OK && r == VTL_OK && c.size() == 1 && c.begin()->first == 10 ? 0 : 1);
    }
    WorkDir dir;
    Bytes db, log;
    ASSERT_NO_FATAL_FAILURE(synced_log_of_one_commit(&db, &log));
    write_file_bytes(DB_FILE, db);
    write_file_bytes(JOURNAL, log);
    // Data again at 1 MiB, which lies inside frame 1008 (it starts at
    // 48 + 1040 * 1008 = 1,048,368), written through the file seam, which
    // keeps the gap a hole where the system can.
    {
        std::unique_ptr<vtl::File> file;
        ASSERT_EQ(vtl::os_file_system().open(JOURNAL, false, &file), VTL_OK);
        std::vector<uint8_t> junk(4096, 0xA5);
        ASSERT_EQ(file->write_at(1 << 20, junk.data(), junk.size()), VTL_OK);
    }
    const long long space = allocated_bytes(JOURNAL);
    ASSERT_GE(space, 0);
    if (space > (512LL << 10)) GTEST_SKIP() << "the file system made no hole";
    const process_result r = run_this_test_as_child(dir.path().string(), 60000);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.killed) << "the open did not end";
    EXPECT_EQ(r.exit_code, 0) << "the open did not roll the whole commit forward" << r.out;
}

}  // namespace
}  // namespace vtl_test
