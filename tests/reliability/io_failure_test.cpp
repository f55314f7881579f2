// I/O failures with their own statuses: each reason the file layer gives
// comes back from the engine unchanged, ends the session, and the committed
// state is still there afterwards (also when the TFS stops with the
// database open).  Also a file removed while open, a second task and a
// second process refused while the database is open, and a process that
// dies holding the lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>

#include "child_exit.h"
#include "fault_file_system.h"
#include "file_bytes.h"
#include "loop_support.h"
#include "lumo71.h"
#include "test_child.h"
#include "testing_hooks.h"
#include "under_wine.h"
#include "unprivileged.h"
#include "work_dir.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

namespace vtl_test {
namespace {

const Workload SMALL{2000, 2};
// Over the committed records, keeping them, with a commit after each phase.
const Workload OVER_COMMITTED{2000, 1, true, true};
// Appends pages past the committed end, more than the small cache holds so
// that they reach the file, and empties them all: the commit cuts them off
// before its commit point.
const Workload APPENDED_THEN_EMPTIED{20000, 1};

struct Reason {
    const char* name;
    FsOpMask kinds;
    vtl_status status;
    Workload workload = SMALL;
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
    const bool opened = first == VTL_OK;
    if (opened) first = run_workload(engine.task, reason.workload, start.contents).failure;
    if (opened && first != VTL_OK) {
        // The session is over: every later operation but close says why,
        // and the close says it too.
        EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB), first);
        EXPECT_EQ(vtl_db_initialize(engine.task, VTL_OPEN_DB), first);
        EXPECT_EQ(vtl_db_close(engine.task), first);
    }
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
                   WRITE = op_bit(FsOp::write), SYNC = op_bit(FsOp::sync),
                   TRUNCATE = op_bit(FsOp::truncate);

INSTANTIATE_TEST_SUITE_P(
    Reasons, IoFailure,
    testing::Values(Reason{"open_denied", OPEN, VTL_ACCESS_DENIED},
                    Reason{"open_read_only", OPEN, VTL_READ_ONLY},
                    Reason{"open_io_error", OPEN, VTL_IO_ERROR},
                    Reason{"read_io_error", READ, VTL_IO_ERROR},
                    Reason{"write_disk_full", WRITE, VTL_DISK_FULL},
                    Reason{"write_read_only", WRITE, VTL_READ_ONLY},
                    Reason{"write_denied", WRITE, VTL_ACCESS_DENIED},
                    Reason{"write_io_error", WRITE, VTL_IO_ERROR},
                    Reason{"sync_io_error", SYNC, VTL_IO_ERROR},
                    Reason{"sync_disk_full", SYNC, VTL_DISK_FULL},
                    Reason{"truncate_read_only", TRUNCATE, VTL_READ_ONLY, APPENDED_THEN_EMPTIED},
                    Reason{"over_committed_write_disk_full", WRITE, VTL_DISK_FULL, OVER_COMMITTED},
                    Reason{"over_committed_sync_io_error", SYNC, VTL_IO_ERROR, OVER_COMMITTED},
                    Reason{"over_committed_read_io_error", READ, VTL_IO_ERROR, OVER_COMMITTED}),
    [](const testing::TestParamInfo<Reason>& info) { return std::string(info.param.name); });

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
    Contents read;
    EXPECT_EQ(read_contents(first.task, &read), VTL_OK);
    EXPECT_EQ(read, committed);
    int32_t buffer[2] = {2, 0};
    ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, first.task, VTL_OPEN_DB), VTL_OK);
    ++committed[2];
    // The lock goes with the database: once the first task closes, the
    // second opens and finds the first one's commit, and now the first is
    // the one refused.
    ASSERT_EQ(vtl_db_close(first.task), VTL_OK);
    ASSERT_EQ(vtl_db_open("lumo71_db", "x", embedded_dictionary.data(), DICTIONARY_LENGTH, second),
              VTL_OK);
    EXPECT_EQ(read_contents(second, &read), VTL_OK);
    EXPECT_EQ(read, committed);
    EXPECT_EQ(
        vtl_db_open("lumo71_db", "x", embedded_dictionary.data(), DICTIONARY_LENGTH, first.task),
        VTL_LOCKED);
    EXPECT_EQ(vtl_db_close(second), VTL_OK);
    EXPECT_EQ(vtl_task_close(second), VTL_OK);
    EXPECT_EQ(first.close(), VTL_OK);
}

// The TFS stops with a database still open: the stop commits it, and a
// commit that fails is the stop's status, the TFS stopped all the same and
// the file kept its last commit.
TEST(RealFile, TfsTermCommitsAnOpenDatabaseAndReportsAFailedCommit) {
    WorkDir dir;
    FaultFileSystem fs(vtl::os_file_system());
    struct Using {
        explicit Using(FaultFileSystem& fs) { vtl::use_file_system(&fs); }
        ~Using() { vtl::use_file_system(nullptr); }
    } using_fs(fs);
    Contents committed;
    ASSERT_EQ(commit_contents(some_values(), 0, &committed), VTL_OK);
    int32_t buffer[2] = {2, 0};
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
    committed[2] += 3;
    EXPECT_EQ(vtl_tfs_term(engine.tfs), VTL_OK);
    engine = Engine{};

    ASSERT_EQ(engine.open(), VTL_OK);
    buffer[0] = 7;
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
    fs.arm({op_bit(FsOp::write), 1, true, VTL_DISK_FULL});
    EXPECT_EQ(vtl_tfs_term(engine.tfs), VTL_DISK_FULL);
    EXPECT_GT(fs.injected(), 0u);
    vtl_task task = nullptr;
    EXPECT_EQ(vtl_task_open(&task), VTL_NO_TFS);
    engine = Engine{};
    fs.disarm();
    Contents after;
    ASSERT_NO_FATAL_FAILURE(reopen_and_read(fs, &after));
    EXPECT_EQ(after, committed) << describe(after);
}

// Fails what the fault file system does not count: the sync of the
// folder, or the size of the database file, while armed.
class SeamFault : public vtl::ForwardingFileSystem {
  public:
    enum class Call { NONE, SYNC_DIR, SIZE };
    using ForwardingFileSystem::ForwardingFileSystem;

    Call armed = Call::NONE;
    uint64_t injected = 0;

    vtl_status open(const std::string& name, bool create,
                    std::unique_ptr<vtl::File>* file) override {
        std::unique_ptr<vtl::File> base;
        const vtl_status status = ForwardingFileSystem::open(name, create, &base);
        if (status == VTL_OK) *file = std::make_unique<SizeFails>(*this, std::move(base));
        return status;
    }
    vtl_status sync_dir(const std::string& name) override {
        if (fails(Call::SYNC_DIR)) return VTL_IO_ERROR;
        return ForwardingFileSystem::sync_dir(name);
    }
    // Names stay resolved through this layer.
    vtl_status bind_folder(std::unique_ptr<vtl::FileSystem>* folder) override {
        return FileSystem::bind_folder(folder);
    }

  private:
    class SizeFails : public vtl::ForwardingFile {
      public:
        SizeFails(SeamFault& fs, std::unique_ptr<vtl::File> base)
            : ForwardingFile(std::move(base)), fs_(fs) {}
        vtl_status size(uint64_t* size) override {
            if (fs_.fails(Call::SIZE)) return VTL_IO_ERROR;
            return ForwardingFile::size(size);
        }

      private:
        SeamFault& fs_;
    };

    bool fails(Call call) {
        if (armed != call) return false;
        ++injected;
        return true;
    }
};

struct SeamCase {
    const char* name;
    // A committed database before the session; otherwise an empty file
    // that no commit has finished in, whose name no sync has made durable.
    bool committed_first;
    SeamFault::Call call;
};

void PrintTo(const SeamCase& c, std::ostream* os) {
    *os << c.name;
}

class SeamFailureInACommit : public testing::TestWithParam<SeamCase> {};

// The commit fails with the status, ends the session, and the file keeps
// its last commit (an empty database, for a file never committed).
TEST_P(SeamFailureInACommit, EndsTheSessionAndKeepsTheLastCommit) {
    const SeamCase& c = GetParam();
    WorkDir dir;
    Contents committed;
    if (c.committed_first) {
        ASSERT_EQ(commit_contents(some_values(), 0, &committed), VTL_OK);
    } else {
        std::ofstream{DB_FILE};
    }
    SeamFault fs(vtl::os_file_system());
    vtl::use_file_system(&fs);
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    int32_t buffer[2] = {7, 0};
    if (c.committed_first) {
        ASSERT_EQ(vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB), VTL_OK);
        ASSERT_EQ(vtl_rec_write(buffer, engine.task, VTL_OPEN_DB), VTL_OK);
    }
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
    fs.armed = c.call;
    EXPECT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_IO_ERROR);
    EXPECT_GT(fs.injected, 0u);
    EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB), VTL_IO_ERROR);
    EXPECT_EQ(engine.close(), VTL_IO_ERROR);
    fs.armed = SeamFault::Call::NONE;
    vtl::use_file_system(nullptr);
    EXPECT_EQ(contents_on_disk(), committed);
    EXPECT_FALSE(std::filesystem::exists(std::string(DB_FILE) + "-journal"));
}

INSTANTIATE_TEST_SUITE_P(
    RealFile, SeamFailureInACommit,
    testing::Values(SeamCase{"folder_sync_at_a_first_commit", false, SeamFault::Call::SYNC_DIR},
                    SeamCase{"size_in_a_first_commit", false, SeamFault::Call::SIZE},
                    SeamCase{"size_in_a_logged_commit", true, SeamFault::Call::SIZE}),
    [](const testing::TestParamInfo<SeamCase>& info) { return std::string(info.param.name); });

// A removal of the file while it is open, after what the session did
// first.
struct Removal {
    const char* name;
    bool logged_commit;  // a commit over committed records first, into the log
    bool change_after;   // a record added after that commit, not committed
};

void PrintTo(const Removal& c, std::ostream* os) {
    *os << c.name;
}

class RemovedUnderneath : public testing::TestWithParam<Removal> {};

// The removal is noticed at close, which reports it rather than claiming
// that the records are safe: a close that would write a change, or copy a
// logged commit into the file, writes nothing into the removed node.
TEST_P(RemovedUnderneath, IsReportedAtClose) {
    if (running_under_wine())
        GTEST_SKIP() << "wine keeps the name of a file removed while open and says nothing of the "
                        "pending deletion (FileStandardInfo.DeletePending)";
    const Removal& removal = GetParam();
    WorkDir dir;
    Contents committed;
    ASSERT_EQ(commit_contents(some_values(), 0, &committed), VTL_OK);
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    int32_t buffer[2] = {5, 0};
    if (removal.logged_commit) {
        ASSERT_EQ(vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB), VTL_OK);
        ASSERT_EQ(vtl_rec_write(buffer, engine.task, VTL_OPEN_DB), VTL_OK);
        ASSERT_EQ(vtl_db_commit(engine.task, VTL_OPEN_DB), VTL_OK);
        ASSERT_TRUE(std::filesystem::exists(std::string(DB_FILE) + "-journal"));
    }
    if (removal.change_after) {
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB), VTL_OK);
    }
    std::filesystem::remove(DB_FILE);
    EXPECT_EQ(engine.close(), VTL_FILE_GONE);
    // A new file in its place is a new, empty database.
    EXPECT_EQ(contents_on_disk(), Contents{});
}

INSTANTIATE_TEST_SUITE_P(RealFile, RemovedUnderneath,
                         testing::Values(Removal{"change", false, true},
                                         Removal{"logged_commit", true, false},
                                         Removal{"logged_commit_then_change", true, true}),
                         [](const testing::TestParamInfo<Removal>& info) {
                             return std::string(info.param.name);
                         });

// Run as an ordinary user in a child process, so that the permissions
// count when the tests run as root.
TEST(RealFile, ReadOnlyFileAndFolderAreAccessDenied) {
#if defined(_WIN32)
    GTEST_SKIP() << "no ordinary user to run as: a Windows program cannot change its user, and a "
                    "folder's read-only attribute refuses no new file (FileSeam's test has the "
                    "read-only file)";
#else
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
    EXPECT_EQ(s, VTL_ACCESS_DENIED) << vtl_status_label(s);
    std::filesystem::permissions(DB_FILE, std::filesystem::perms::owner_all);
    EXPECT_EQ(contents_on_disk(), committed);

    // A read-only folder refuses a new file, and none is made.
    std::filesystem::remove(DB_FILE);
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const int folder = run_unprivileged({dir.path().string()}, [] {
        Engine engine;
        const vtl_status opened = engine.open();
        engine.close();
        return opened;
    });
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(folder, VTL_ACCESS_DENIED) << vtl_status_label(folder);
    EXPECT_FALSE(std::filesystem::exists(DB_FILE));
#endif
}

// A second process's try to open the database in the current folder: its
// status.  Forked on POSIX (`body` runs in the child); on Windows the
// child is this test run again (test_child.h), which opens the database
// in the folder it is told, closes it and ends with the open's status.
int open_in_another_process(const std::function<int()>& body) {
#if defined(_WIN32)
    (void)body;
    const process_result r = run_this_test_as_child(std::filesystem::current_path().string());
    return r.started ? r.exit_code : -1;
#else
    const pid_t child = fork();
    if (child == 0) exit_child(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// What the child of open_in_another_process does on Windows.
[[noreturn]] void open_and_close_in(const char* folder) {
    std::filesystem::current_path(folder);
    Engine other;
    const vtl_status s = other.open();
    other.close();
    exit_child(static_cast<int>(s));
}

// This process holds the database: a second process is refused, and may
// open it once this one has closed it.
TEST(RealFile, SecondProcessIsRefusedWhileTheDatabaseIsOpen) {
    if (const char* folder = test_child_word()) open_and_close_in(folder);
    WorkDir dir;
    Contents committed;
    ASSERT_EQ(commit_contents(some_values(), 0, &committed), VTL_OK);
    Engine engine;
    ASSERT_EQ(engine.open(), VTL_OK);
    auto try_open = [&] {
        // A fresh TFS in the child: the parent's table of open files means
        // nothing here, only the OS lock does.  Stopping the inherited TFS
        // closes the inherited, unchanged session, which leaves the file
        // (and the parent's lock) alone.
        vtl_tfs_term(engine.tfs);
        Engine other;
        const vtl_status s = other.open();
        other.close();
        return static_cast<int>(s);
    };
    EXPECT_EQ(open_in_another_process(try_open), VTL_LOCKED);
    Contents read;
    EXPECT_EQ(read_contents(engine.task, &read), VTL_OK);
    EXPECT_EQ(read, committed);
    ASSERT_EQ(engine.close(), VTL_OK);
    EXPECT_EQ(open_in_another_process([] {
                  Engine other;
                  const vtl_status s = other.open();
                  other.close();
                  return static_cast<int>(s);
              }),
              VTL_OK);
    EXPECT_EQ(contents_on_disk(), committed);
}

// A child process opens the database, changes it and waits; the parent is
// refused; the child then dies with the lock held, killed or exiting
// without a close; the parent opens the database and finds the committed
// state.
struct HolderEnd {
    const char* name;
    bool killed;  // else it exits with the database open
};

#if defined(_WIN32)
// The holder of SecondProcessIsRefusedAndADeadHolderLeavesNoLock on
// Windows, this test run again: it opens the database in `folder`, changes
// it, says so in signals/ready ('y', or 'n' when the open failed), waits
// for signals/go (or its kill) and ends without a close.
[[noreturn]] void hold_until_told(const char* folder) {
    std::filesystem::current_path(folder);
    Engine engine;
    char answer = engine.open() == VTL_OK ? 'y' : 'n';
    int32_t buffer[2] = {77, 0};
    for (int i = 0; i < 100 && answer == 'y'; ++i)
        vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB);
    write_file_bytes("signals/ready.tmp", {static_cast<uint8_t>(answer)});
    std::filesystem::rename("signals/ready.tmp", "signals/ready");
    for (int waited = 0; !std::filesystem::exists("signals/go"); ++waited) {
        if (waited > 6000) exit_child(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    exit_child(0);
}

TEST(RealFile, SecondProcessIsRefusedAndADeadHolderLeavesNoLock) {
    if (const char* folder = test_child_word()) hold_until_told(folder);
    for (const HolderEnd end : {HolderEnd{"killed", true}, HolderEnd{"exits unclosed", false}}) {
        SCOPED_TRACE(end.name);
        WorkDir dir;
        Contents committed;
        ASSERT_EQ(commit_contents(some_values(), 0, &committed), VTL_OK);
        std::filesystem::create_directory("signals");
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        process_options options;
        options.program = this_program();
        options.args = {std::string("--gtest_filter=") + test->test_suite_name() + "." +
                        test->name()};
        options.env = {std::string(TEST_CHILD_VARIABLE) + "=" + dir.path().string()};
        std::string error;
        child_process* child = start_process(options, &error);
        ASSERT_NE(child, nullptr) << error;
        for (int waited = 0; !std::filesystem::exists("signals/ready") && waited < 6000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::vector<uint8_t> answer = read_file_bytes("signals/ready");
        EXPECT_EQ(answer, std::vector<uint8_t>{'y'});

        Engine engine;
        EXPECT_EQ(engine.open(), VTL_LOCKED);
        engine.close();
        if (end.killed) {
            kill_process(child);
        } else {
            write_file_bytes("signals/go", {});
        }
        const process_result r = finish_process(child, 60000);
        if (!end.killed) {
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        }
        EXPECT_EQ(contents_on_disk(), committed);
    }
}
#else
TEST(RealFile, SecondProcessIsRefusedAndADeadHolderLeavesNoLock) {
    for (const HolderEnd end : {HolderEnd{"killed", true}, HolderEnd{"exits unclosed", false}}) {
        SCOPED_TRACE(end.name);
        WorkDir dir;
        Contents committed;
        ASSERT_EQ(commit_contents(some_values(), 0, &committed), VTL_OK);
        int ready[2];
        int go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            close(go[1]);
            Engine engine;
            char answer = engine.open() == VTL_OK ? 'y' : 'n';
            int32_t buffer[2] = {77, 0};
            for (int i = 0; i < 100 && answer == 'y'; ++i)
                vtl_rec_create(SIMPLE_RECORD, buffer, engine.task, VTL_OPEN_DB);
            if (write(ready[1], &answer, 1) != 1) exit_child(2);
            // Waits for the parent's word (the pipe closing), or its kill.
            char word = 0;
            if (read(go[0], &word, 1) < 0) exit_child(3);
            exit_child(0);
        }
        close(ready[1]);
        close(go[0]);
        char answer = 0;
        ASSERT_EQ(read(ready[0], &answer, 1), 1);
        close(ready[0]);
        EXPECT_EQ(answer, 'y');

        Engine engine;
        EXPECT_EQ(engine.open(), VTL_LOCKED);
        engine.close();
        if (end.killed) kill(child, SIGKILL);
        close(go[1]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!end.killed) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_EQ(contents_on_disk(), committed);
    }
}
#endif

}  // namespace
}  // namespace vtl_test
