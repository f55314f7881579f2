// Exclusive open within one process: a second task is refused at once and
// the first is unharmed; the lock goes with the database.
#include "engine_fixture.h"

namespace engine_test {
namespace {

TEST_F(EngineTest, SecondTaskIsRefusedAndTheFirstIsUnharmed) {
    open_empty();
    add(100, 2);
    vtl_task second = nullptr;
    ASSERT_EQ(vtl_task_open(&second), VTL_OK);
    EXPECT_EQ(open_db(second), VTL_LOCKED);
    EXPECT_EQ(vtl_db_close(second), VTL_OK);
    EXPECT_EQ(sum(), 200);
    add(1, 2);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    // Once the first closes, the second may open.
    ASSERT_EQ(open_db(second), VTL_OK);
    SimpleBuffer b{};
    ASSERT_EQ(vtl_rec_first(SIMPLE_RECORD, second, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(vtl_rec_read(&b, second, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(b.int_col, 2);
    EXPECT_EQ(open_db(task), VTL_LOCKED);
}

}  // namespace
}  // namespace engine_test
