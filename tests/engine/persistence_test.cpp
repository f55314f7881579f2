// What lasts: records across close and open, vtl_db_initialize emptying
// whatever was there, and a file that does not grow from run to run.
#include "engine_fixture.h"

namespace engine_test {
namespace {

TEST_F(EngineTest, DatabaseOpensBeforeItsFileExists) {
    ASSERT_FALSE(std::filesystem::exists(db_file()));
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_TRUE(std::filesystem::exists(db_file()));
    EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_END);
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
}

TEST_F(EngineTest, RecordsOutliveCloseAndOpen) {
    open_empty();
    SimpleBuffer b{};
    for (int i = 0; i < 1000; ++i) {
        b.int_col = i * 7 - 300;
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_OK);
    }
    const std::vector<int32_t> before = values_ascending();
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(values_ascending(), before);
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
    // And once more after a session that only read.
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(values_ascending(), before);
}

TEST_F(EngineTest, InitializeEmptiesWhateverWasThere) {
    open_empty();
    add(700, 3);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    ASSERT_EQ(open_db(task), VTL_OK);
    add(5, 1);
    ASSERT_EQ(vtl_db_initialize(task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_END);
    add(10, 2);
    EXPECT_EQ(sum(), 20);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(sum(), 20);
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
}

// The benchmark's own workload, run after run on one file.
TEST_F(EngineTest, FileDoesNotGrowFromRunToRun) {
    std::vector<uint64_t> sizes;
    for (int run = 0; run < 3; ++run) {
        open_empty();
        add(5000);
        vtl_status s = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB);
        while (s == VTL_OK) {
            ASSERT_EQ(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK);
            s = vtl_rec_advance(task, VTL_OPEN_DB);
        }
        ASSERT_EQ(s, VTL_END);
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
        sizes.push_back(file_size());
    }
    EXPECT_EQ(sizes, (std::vector<uint64_t>{1024, 1024, 1024}));
    // A run that stops before its deletes leaves its records, and the next
    // run's initialize still starts from nothing.
    open_empty();
    add(5000);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    open_empty();
    add(5000);
    EXPECT_EQ(sum(), 5000);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    EXPECT_EQ(file_size(), (1 + 80) * 1024u);
}

}  // namespace
}  // namespace engine_test
