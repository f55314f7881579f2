// An interrupted session: a child process changes a committed database and
// dies without closing it; the next open rolls the file back.  On POSIX the
// child is forked; on Windows it is this test run again (test_child.h),
// told the parent's folder, and it ends as a killed process does.
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>

#include "child_exit.h"
#include "engine_fixture.h"
#include "test_child.h"

namespace engine_test {
namespace {

// A child process changes a committed database and dies without closing
// it; what it wrote reached the file (the tiny cache evicts), yet the next
// open finds the committed records and no journal is left.
class InterruptedSession : public EngineTest {
  protected:
    void die_in_session(const std::function<void()>& work) {
#if defined(_WIN32)
        if (const char* folder = test_child_word()) {
            // The child: its own folder is not needed, the parent's is.
            std::filesystem::current_path(folder);
            std::filesystem::remove(dir.path);
            change_and_die(work);
        }
        const process_result r = run_this_test_as_child(dir.path.string());
        ASSERT_TRUE(r.started) << r.error;
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
#else
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) change_and_die(work);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
    }

    // In the child: opens the committed database, does the work and ends
    // without closing it.
    [[noreturn]] void change_and_die(const std::function<void()>& work) {
        vtl::set_page_cache_budget(4 * 1024);
        vtl_task t = nullptr;
        vtl_status s = vtl_task_open(&t);
        if (s == VTL_OK) s = open_db(t);
        if (s != VTL_OK) exit_child(2);
        task = t;
        work();
        exit_child(0);
    }

    void SetUp() override {
        EngineTest::SetUp();
        if (test_child_word() != nullptr) return;  // the parent made the database
        open_empty();
        SimpleBuffer b{};
        for (int i = 0; i < 2000; ++i) {
            b.int_col = i;
            ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB), VTL_OK);
        }
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
        committed_size = file_size();
    }

    void expect_committed_state() {
        ASSERT_EQ(open_db(task), VTL_OK);
        EXPECT_FALSE(std::filesystem::exists(db_file() + "-journal"));
        const std::vector<int32_t> values = values_ascending();
        ASSERT_EQ(values.size(), 2000u);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(values[i], i);
        EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
        EXPECT_EQ(file_size(), committed_size);
    }

    uint64_t committed_size = 0;
};

TEST_F(InterruptedSession, UpdatesAndDeletesAreRolledBack) {
    die_in_session([&] {
        SimpleBuffer b{};
        vtl_status s = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
        for (int i = 0; s == VTL_OK; ++i) {
            if (i % 5 == 0) {
                vtl_rec_delete(task, VTL_OPEN_DB);
            } else {
                vtl_rec_read(&b, task, VTL_OPEN_DB);
                b.int_col = -1;
                vtl_rec_write(&b, task, VTL_OPEN_DB);
            }
            s = vtl_rec_next(task, VTL_OPEN_DB);
        }
        add(3000, -2);  // grows the file past its committed end
    });
    EXPECT_TRUE(std::filesystem::exists(db_file() + "-journal"));
    EXPECT_GT(file_size(), committed_size);
    expect_committed_state();
}

TEST_F(InterruptedSession, InitializeIsUndoneWithItsSession) {
    die_in_session([&] {
        vtl_db_initialize(task, VTL_OPEN_DB);
        add(4000, 9);
    });
    expect_committed_state();
}

}  // namespace
}  // namespace engine_test
