// Exclusive open: a second task or a second process is refused at once and
// the first is unharmed; the lock goes with the database or the process.
#include <sys/wait.h>
#include <unistd.h>

#include "engine_fixture.h"

namespace engine_test {
namespace {

// Runs `body` in a child process; its return value becomes the exit code.
int in_child(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

TEST_F(EngineTest, SecondProcessIsRefusedWhileTheDatabaseIsOpen) {
    open_empty();
    add(10, 1);
    auto try_open = [&] {
        vtl_task t = nullptr;
        if (vtl_task_open(&t) != VTL_OK) return 100;
        const vtl_status s = open_db(t);
        return static_cast<int>(s);
    };
    // Committed first: the child inherits the parent's open session, and
    // closing an unchanged one leaves the file alone.
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    ASSERT_EQ(open_db(task), VTL_OK);
    const int child_status = in_child([&] {
        // A fresh registry in the child: the parent's open files mean
        // nothing here, only the OS lock does.
        vtl_tfs_term(tfs);
        vtl_tfs t2 = nullptr;
        if (vtl_tfs_init(nullptr, nullptr, &t2, VTL_TFS_STANDALONE) != VTL_OK) return 101;
        return try_open();
    });
    EXPECT_EQ(child_status, VTL_LOCKED);
    EXPECT_EQ(sum(), 10);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    EXPECT_EQ(in_child(try_open), VTL_OK);
}

TEST_F(EngineTest, ProcessThatDiesHoldingTheLockLeavesNoLock) {
    open_empty();
    add(10, 3);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    const int child_status = in_child([&] {
        vtl_task t = nullptr;
        if (vtl_task_open(&t) != VTL_OK || open_db(t) != VTL_OK) return 1;
        return 0;  // exits with the database open
    });
    ASSERT_EQ(child_status, 0);
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(sum(), 30);
}

}  // namespace
}  // namespace engine_test
