// Exclusive open across processes: a second process is refused while the
// database is open, and a process that dies holding the lock leaves none.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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
