// vtl_db_commit: the session's changes become durable without a close, and
// the session goes on where it was: the walk on its record, creates in the
// same pages.
#include <set>

#include "engine_fixture.h"

namespace engine_test {
namespace {

class Commit : public EngineTest {};

// What a walk does around the commit in its middle.
struct WalkCase {
    const char* name;
    bool ascending;         // first/next, else begin/advance
    bool write_before;      // rewrite the current record before the commit
    bool delete_before;     // delete the current record before the commit
    bool change_after;      // rewrite every record met after the commit
    uint32_t cache_budget;  // 0: the default
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class WalkAcrossCommit : public EngineTest, public testing::WithParamInterface<WalkCase> {};

// 1,000 records of values 0..999; the walk meets 400, the commit comes,
// the walk goes on: it meets every record exactly once, and what it changed
// on either side of the commit is what a reopened file holds.
TEST_P(WalkAcrossCommit, MeetsEveryRecordOnceAndKeepsWhatChanged) {
    const WalkCase& c = GetParam();
    vtl::set_page_cache_budget(c.cache_budget);
    open_empty();
    for (int32_t i = 0; i < 1000; ++i) {
        SimpleBuffer b{i, 0, {}};
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_OK);
    }
    ASSERT_EQ(vtl_db_commit(task, VTL_OPEN_DB), VTL_OK);

    auto step = [&] {
        return c.ascending ? vtl_rec_next(task, VTL_OPEN_DB) : vtl_rec_advance(task, VTL_OPEN_DB);
    };
    std::multiset<int32_t> expected;
    std::set<int32_t> met;
    vtl_status s = c.ascending ? vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB)
                               : vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
    for (int n = 0; s == VTL_OK; ++n, s = step()) {
        SimpleBuffer b{};
        ASSERT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_OK);
        EXPECT_TRUE(met.insert(b.int_col).second) << "met twice: " << b.int_col;
        const bool before = n < 400;
        if (n == 399) {
            if (c.write_before) {
                b.int_col += 10000;
                ASSERT_EQ(vtl_rec_write(&b, task, VTL_OPEN_DB), VTL_OK);
            }
            if (c.delete_before) {
                ASSERT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK);
            }
            ASSERT_EQ(vtl_db_commit(task, VTL_OPEN_DB), VTL_OK);
            if (!c.delete_before) {
                // The walk is still on its record.
                SimpleBuffer again{};
                ASSERT_EQ(vtl_rec_read(&again, task, VTL_OPEN_DB), VTL_OK);
                EXPECT_EQ(again.int_col, b.int_col);
            } else {
                EXPECT_EQ(vtl_rec_read(&b, task, VTL_OPEN_DB), VTL_NO_CURRENT);
            }
        } else if (!before && c.change_after) {
            b.int_col += 20000;
            ASSERT_EQ(vtl_rec_write(&b, task, VTL_OPEN_DB), VTL_OK);
            // Deletes further on free slots after the commit, away from the
            // page the walk was on, whose writes alone must mark it dirty.
            if (n >= 600 && b.int_col % 7 == 0) {
                ASSERT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK);
                continue;
            }
        }
        if (n == 399 && c.delete_before) continue;
        expected.insert(b.int_col);
    }
    EXPECT_EQ(s, VTL_END);
    EXPECT_EQ(met.size(), 1000u);
    // Creates after the commit fill the freed slots and the pages there.
    for (int32_t i = 0; i < 100; ++i) {
        SimpleBuffer b{50000 + i, 0, {}};
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_OK);
        expected.insert(b.int_col);
    }
    ASSERT_EQ(vtl_db_close(task), VTL_OK);

    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
    const std::vector<int32_t> values = values_ascending();
    EXPECT_EQ(std::multiset<int32_t>(values.begin(), values.end()), expected);
    vtl::set_page_cache_budget(0);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, WalkAcrossCommit,
    testing::Values(WalkCase{"ascending", true, false, false, false, 0},
                    WalkCase{"descending", false, false, false, false, 0},
                    WalkCase{"written_then_committed", true, true, false, true, 0},
                    WalkCase{"deleted_then_committed", false, false, true, true, 0},
                    WalkCase{"written_evicting", true, true, false, true, 8 * 1024},
                    WalkCase{"deleted_evicting", false, false, true, true, 8 * 1024}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// A commit makes the changes durable at once: a copy of the file (and of
// the log beside it, which holds a commit that changed committed pages)
// taken after it holds them, one taken before does not; a second commit
// with no change between writes nothing; the close leaves the file alone
// holding the last commit.
TEST_F(Commit, IsDurableBeforeTheCloseAndWritesNothingTwice) {
    const std::string log = db_file() + "-journal";
    open_empty();
    add(300, 5);
    ASSERT_EQ(vtl_db_commit(task, VTL_OPEN_DB), VTL_OK);
    const std::string after_first = read_file(db_file());
    EXPECT_FALSE(std::filesystem::exists(log)) << "a commit that only appended needs no log";
    ASSERT_EQ(vtl_db_commit(task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(read_file(db_file()), after_first);
    // The last page of the first commit gains records: through the log.
    add(200, 6);
    ASSERT_EQ(vtl_db_commit(task, VTL_OPEN_DB), VTL_OK);
    const std::string file_after_second = read_file(db_file());
    const std::string log_after_second = read_file(log);
    ASSERT_EQ(vtl_db_commit(task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(read_file(log), log_after_second);
    EXPECT_EQ(read_file(db_file()), file_after_second);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    EXPECT_FALSE(std::filesystem::exists(log)) << "the close leaves the file alone";
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(sum(), 300 * 5 + 200 * 6);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);

    // The file and the log as the second commit left them open with its
    // records, rolled forward.
    write_file(db_file(), file_after_second);
    write_file(log, log_after_second);
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(sum(), 300 * 5 + 200 * 6);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);

    // The file as the first commit left it opens with that commit's
    // records.
    write_file(db_file(), after_first);
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(sum(), 300 * 5);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
}

// Handles and sessions: a stale task, a selector other than the open
// database's, no database open, and a damaged file.
TEST_F(Commit, NeedsAnOpenDatabaseAndAWholeOne) {
    EXPECT_EQ(vtl_db_commit(nullptr, VTL_OPEN_DB), VTL_BAD_HANDLE);
    EXPECT_NE(vtl_db_commit(task, VTL_OPEN_DB), VTL_OK);
    open_empty();
    EXPECT_NE(vtl_db_commit(task, VTL_OPEN_DB + 1), VTL_OK);
    add(100, 1);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);

    // A file shorter than its header says opens damaged: only
    // vtl_db_initialize makes its session usable.
    std::string bytes = read_file(db_file());
    bytes.resize(2 * 1024);
    write_file(db_file(), bytes);
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(vtl_db_commit(task, VTL_OPEN_DB), VTL_DAMAGED);
    EXPECT_EQ(read_file(db_file()), bytes) << "a damaged file is left as it is";
    ASSERT_EQ(vtl_db_initialize(task, VTL_OPEN_DB), VTL_OK);
    add(10, 3);
    ASSERT_EQ(vtl_db_commit(task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(sum(), 30);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
}

}  // namespace
}  // namespace engine_test
