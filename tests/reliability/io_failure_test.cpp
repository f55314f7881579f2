// I/O failures with their own statuses: each reason the file layer gives
// comes back from the engine unchanged, and the committed state is still
// there afterwards.  Also a file removed while open, a second process
// refused while the database is open, and a process that dies holding the
// lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "fault_file_system.h"
#include "loop_support.h"
#include "lumo71.h"
#include "testing_hooks.h"
#include "unprivileged.h"
#include "work_dir.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vtl_test {
namespace {

const Workload SMALL{2000, 2};

struct Reason {
    const char* name;
    FsOpMask kinds;
    vtl_status status;
};

// Test names show the case's name, not its bytes.
void PrintTo(const Reason& c, std::ostream* os) {
    *os << c.name;
}

class IoFailure : public testing::TestWithParam<Reason> {};

// The fault strikes at the first operation of its kind and stays: the
// session fails with that status, and the old state survives.
TEST_P(IoFailure, ComesBackAsItsOwnStatusAndKeepsTheCommittedState) {
    const Reason& reason = GetParam();
    const Start& start = committed_start();
    CrashFileSystem disk;
    load_disk(disk, start.disk);
    FaultFileSystem fs(disk);
    fs.arm({reason.kinds, 1, true, reason.status});
    vtl::use_file_system(&fs);
    vtl::set_page_cache_budget(SMALL_CACHE);
    Engine engine;
    vtl_status first = engine.open();
    if (first == VTL_OK) first = run_workload(engine.task, SMALL, start.contents).failure;
    vtl_status closed = engine.close();
    if (first == VTL_OK) first = closed;
    vtl::use_file_system(nullptr);
    vtl::set_page_cache_budget(0);

    EXPECT_GT(fs.injected(), 0u);
    EXPECT_EQ(first, reason.status) << vtl_status_label(first);
    EXPECT_STRNE(vtl_status_detail(first), vtl_status_detail(VTL_INTERNAL));
    fs.disarm();
    Contents after;
    ASSERT_NO_FATAL_FAILURE(reopen_and_read(fs, &after));
    EXPECT_EQ(after, start.contents) << describe(after);
}

constexpr FsOpMask OPEN = op_bit(FsOp::open), READ = op_bit(FsOp::read),
                   WRITE = op_bit(FsOp::write), SYNC = op_bit(FsOp::sync);

INSTANTIATE_TEST_SUITE_P(Reasons, IoFailure,
                         testing::Values(Reason{"open_denied", OPEN, VTL_ACCESS_DENIED},
                                         Reason{"open_read_only", OPEN, VTL_READ_ONLY},
                                         Reason{"open_io_error", OPEN, VTL_IO_ERROR},
                                         Reason{"read_io_error", READ, VTL_IO_ERROR},
                                         Reason{"write_disk_full", WRITE, VTL_DISK_FULL},
                                         Reason{"write_read_only", WRITE, VTL_READ_ONLY},
                                         Reason{"write_denied", WRITE, VTL_ACCESS_DENIED},
                                         Reason{"write_io_error", WRITE, VTL_IO_ERROR},
                                         Reason{"sync_io_error", SYNC, VTL_IO_ERROR},
                                         Reason{"sync_disk_full", SYNC, VTL_DISK_FULL}),
                         [](const testing::TestParamInfo<Reason>& info) {
                             return std::string(info.param.name);
                         });

constexpr char DB_FILE[] = "lumo71_db.d0";

std::vector<int32_t> some_values() {
    std::vector<int32_t> values;
    for (int32_t i = 0; i < 150; ++i) values.push_back(i * 3);
    return values;
}

TEST(RealFile, SecondTaskIsRefusedAndTheFirstUnharmed) {
    WorkDir dir;
    Contents committed;
    ASSERT_EQ(commit_contents(some_values(), 0, &committed), VTL_OK);
    Engine first;
    ASSERT_EQ(first.open(), VTL_OK);
    vtl_task second = nullptr;
    ASSERT_EQ(vtl_task_open(&second), VTL_OK);
    EXPECT_EQ(vtl_db_open("lumo71_db", "x", embedded_dictionary.data(), DICTIONARY_LENGTH, second),
              VTL_LOCKED);
    EXPECT_EQ(vtl_db_close(second), VTL_OK);  // no database: harmless
    EXPECT_EQ(vtl_task_close(second), VTL_OK);
    Contents read;
    EXPECT_EQ(read_contents(first.task, &read), VTL_OK);
    EXPECT_EQ(read, committed);
    EXPECT_EQ(first.close(), VTL_OK);
}

#if !defined(_WIN32)
Contents contents_on_disk() {
    Engine engine;
    Contents contents;
    EXPECT_EQ(engine.open(), VTL_OK);
    EXPECT_EQ(vtl_db_check(engine.task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(read_contents(engine.task, &contents), VTL_OK);
    EXPECT_EQ(engine.close(), VTL_OK);
    return contents;
}

// The removal is noticed at close, which reports it rather than claiming
// that the records are safe.
TEST(RealFile, RemovedUnderneathIsReportedAtClose) {
    WorkDir dir;
    Contents committed;
    ASSERT_EQ(commit_contents(some_values(), 0, &committed), VTL_OK);
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    int32_t buffer[2] = {5, 0};
    ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
    std::filesystem::remove(DB_FILE);
    EXPECT_EQ(engine.close(), VTL_FILE_GONE);
    // A new file in its place is a new, empty database.
    EXPECT_EQ(contents_on_disk(), Contents{});
}

// Run as an ordinary user in a child process, so that the permissions
// count when the tests run as root.
TEST(RealFile, ReadOnlyFileIsRefusedWithItsReason) {
    WorkDir dir;
    Contents committed;
    ASSERT_EQ(commit_contents(some_values(), 0, &committed), VTL_OK);
    std::filesystem::permissions(DB_FILE, std::filesystem::perms::owner_read);
    const int s = run_unprivileged({dir.path().string(), DB_FILE}, [] {
        Engine engine;
        const vtl_status opened = engine.open();
        engine.close();
        return opened;
    });
    if (s < 0) GTEST_SKIP() << "no ordinary user to run as here";
    EXPECT_TRUE(s == VTL_ACCESS_DENIED || s == VTL_READ_ONLY) << vtl_status_label(s);
    std::filesystem::permissions(DB_FILE, std::filesystem::perms::owner_all);
    EXPECT_EQ(contents_on_disk(), committed);
}

// A child process opens the database and waits; the parent is refused; the
// child is killed with the lock held; the parent then opens the database
// and finds the committed state.
TEST(RealFile, SecondProcessIsRefusedAndADeadHolderLeavesNoLock) {
    WorkDir dir;
    Contents committed;
    ASSERT_EQ(commit_contents(some_values(), 0, &committed), VTL_OK);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        Engine engine;
        char answer = engine.open() == VTL_OK ? 'y' : 'n';
        int32_t buffer[2] = {77, 0};
        for (int i = 0; i < 100 && answer == 'y'; ++i)
            vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB);
        if (write(ready[1], &answer, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    EXPECT_EQ(answer, 'y');

    Engine engine;
    EXPECT_EQ(engine.open(), VTL_LOCKED);
    engine.close();
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(contents_on_disk(), committed);
}
#endif

}  // namespace
}  // namespace vtl_test
