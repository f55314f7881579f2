// I/O failures come back with their reason, and after any of them the last
// committed state is what the next open finds.
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "engine_fixture.h"
#include "os/file.h"
#include "unprivileged.h"

namespace engine_test {
namespace {

// The system's file layer, with writes, syncs or truncates that fail once
// armed.
struct Faults {
    enum Kind { WRITE, SYNC, TRUNCATE } kind = WRITE;
    bool armed = false;
    vtl_status status = VTL_IO_ERROR;
    int hits = 0;
    bool fail(Kind k) {
        if (!armed || k != kind) return false;
        ++hits;
        return true;
    }
};

class FailingFile final : public vtl::File {
  public:
    FailingFile(std::unique_ptr<vtl::File> inner, Faults& faults)
        : inner_(std::move(inner)), faults_(faults) {}
    vtl_status read_at(uint64_t offset, void* buffer, size_t n, size_t* got) override {
        return inner_->read_at(offset, buffer, n, got);
    }
    vtl_status write_at(uint64_t offset, const void* buffer, size_t n) override {
        return faults_.fail(Faults::WRITE) ? faults_.status : inner_->write_at(offset, buffer, n);
    }
    vtl_status sync() override {
        return faults_.fail(Faults::SYNC) ? faults_.status : inner_->sync();
    }
    vtl_status truncate(uint64_t size) override {
        return faults_.fail(Faults::TRUNCATE) ? faults_.status : inner_->truncate(size);
    }
    vtl_status size(uint64_t* size) override { return inner_->size(size); }
    vtl_status lock_exclusive() override { return inner_->lock_exclusive(); }
    vtl_status check_linked() override { return inner_->check_linked(); }
    vtl_status identify(vtl::FileIdentity* id) override { return inner_->identify(id); }

  private:
    std::unique_ptr<vtl::File> inner_;
    Faults& faults_;
};

class FailingFileSystem final : public vtl::FileSystem {
  public:
    Faults faults;
    vtl_status open(const std::string& path, bool create,
                    std::unique_ptr<vtl::File>* file) override {
        std::unique_ptr<vtl::File> inner;
        const vtl_status s = vtl::os_file_system().open(path, create, &inner);
        if (s == VTL_OK) *file = std::make_unique<FailingFile>(std::move(inner), faults);
        return s;
    }
    vtl_status recreate(const std::string& path, std::unique_ptr<vtl::File>* file) override {
        std::unique_ptr<vtl::File> inner;
        const vtl_status s = vtl::os_file_system().recreate(path, &inner);
        if (s == VTL_OK) *file = std::make_unique<FailingFile>(std::move(inner), faults);
        return s;
    }
    vtl_status exists(const std::string& path, bool* exists) override {
        return vtl::os_file_system().exists(path, exists);
    }
    vtl_status identify(const std::string& path, vtl::FileIdentity* id, bool* found) override {
        return vtl::os_file_system().identify(path, id, found);
    }
    vtl_status remove(const std::string& path) override {
        return vtl::os_file_system().remove(path);
    }
    vtl_status sync_dir(const std::string& path) override {
        return vtl::os_file_system().sync_dir(path);
    }
};

class IoErrors : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        vtl::use_file_system(&fs);
        open_empty();
        add(1000, 1);
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
    }

    void expect_committed_state() {
        fs.faults.armed = false;
        ASSERT_EQ(open_db(task), VTL_OK);
        EXPECT_EQ(sum(), 1000);
        EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
        // And the file takes a new session.
        add(1, 5);
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
        ASSERT_EQ(open_db(task), VTL_OK);
        EXPECT_EQ(sum(), 1005);
    }

    FailingFileSystem fs;
};

struct Fault {
    Faults::Kind kind;
    vtl_status status;
};

void PrintTo(const Fault& fault, std::ostream* os) {
    *os << fault.kind << "/" << vtl_status_label(fault.status);
}

class FailedCommit : public IoErrors, public ::testing::WithParamInterface<Fault> {};

TEST_P(FailedCommit, CloseReportsTheReasonAndTheFileKeepsItsCommit) {
    ASSERT_EQ(open_db(task), VTL_OK);
    ASSERT_EQ(vtl_db_initialize(task, VTL_OPEN_DB), VTL_OK);
    add(100, 7);
    fs.faults.kind = GetParam().kind;
    fs.faults.status = GetParam().status;
    fs.faults.armed = true;
    EXPECT_EQ(vtl_db_close(task), GetParam().status);
    EXPECT_GT(fs.faults.hits, 0);
    expect_committed_state();
}

std::string fault_name(const ::testing::TestParamInfo<Fault>& info) {
    static const char* const KINDS[] = {"write", "sync", "truncate"};
    return std::string(KINDS[info.param.kind]) + "_" + vtl_status_label(info.param.status);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedCommit,
                         ::testing::Values(Fault{Faults::WRITE, VTL_DISK_FULL},
                                           Fault{Faults::WRITE, VTL_IO_ERROR},
                                           Fault{Faults::SYNC, VTL_IO_ERROR},
                                           Fault{Faults::TRUNCATE, VTL_READ_ONLY}),
                         fault_name);

TEST_F(IoErrors, FailedEvictionEndsTheSessionButNotTheDatabase) {
    vtl::set_page_cache_budget(4 * 1024);
    ASSERT_EQ(open_db(task), VTL_OK);
    fs.faults.kind = Faults::WRITE;
    fs.faults.status = VTL_DISK_FULL;
    fs.faults.armed = true;
    SimpleBuffer b{9, 0, {}};
    vtl_status s = VTL_OK;
    for (int i = 0; i < 10000 && s == VTL_OK; ++i) {
        s = vtl_rec_create(SIMPLE_RECORD, &b, task, VTL_OPEN_DB);
    }
    EXPECT_EQ(s, VTL_DISK_FULL);
    // The session is over: every record operation says why.
    EXPECT_EQ(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_DISK_FULL);
    EXPECT_EQ(vtl_db_initialize(task, VTL_OPEN_DB), VTL_DISK_FULL);
    EXPECT_EQ(vtl_db_close(task), VTL_DISK_FULL);
    expect_committed_state();
}

// The TFS stops with a database still open: its close commits, and a
// commit that fails is the stop's status, the TFS stopped all the same.
TEST_F(IoErrors, TfsTermCommitsAnOpenDatabaseAndReportsAFailedCommit) {
    ASSERT_EQ(open_db(task), VTL_OK);
    add(3, 2);
    EXPECT_EQ(vtl_tfs_term(tfs), VTL_OK);
    ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
    ASSERT_EQ(vtl_task_open(&task), VTL_OK);
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(sum(), 1006);

    add(100, 7);
    fs.faults.kind = Faults::WRITE;
    fs.faults.status = VTL_DISK_FULL;
    fs.faults.armed = true;
    EXPECT_EQ(vtl_tfs_term(tfs), VTL_DISK_FULL);
    EXPECT_EQ(vtl_task_open(&task), VTL_NO_TFS);
    fs.faults.armed = false;
    ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
    ASSERT_EQ(vtl_task_open(&task), VTL_OK);
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(sum(), 1006);
}

// POSIX: a file may be removed, and a folder made read-only, while open.
#ifndef _WIN32
TEST_F(EngineTest, FolderInPlaceOfTheFileIsAccessDenied) {
    std::filesystem::create_directory(db_file());
    EXPECT_EQ(open_db(task), VTL_ACCESS_DENIED);
    EXPECT_TRUE(std::filesystem::is_directory(db_file()));
}

TEST_F(IoErrors, RemovedFileIsReportedAtClose) {
    ASSERT_EQ(open_db(task), VTL_OK);
    add(5, 1);
    ASSERT_EQ(std::remove(db_file().c_str()), 0);
    EXPECT_EQ(vtl_db_close(task), VTL_FILE_GONE);
}

// Opens that the process's state refuses, each in a child process that may
// change its folder and its limits: the status names the reason.
struct ProcessState {
    const char* name;
    // Puts the child in the state; false when it cannot.
    bool (*enter)(const std::filesystem::path& dir);
    vtl_status expected;
};

bool in_removed_folder(const std::filesystem::path& dir) {
    const std::filesystem::path gone = dir / "gone";
    return mkdir(gone.c_str(), 0755) == 0 && chdir(gone.c_str()) == 0 && rmdir(gone.c_str()) == 0;
}

bool without_descriptors(const std::filesystem::path&) {
    const rlimit none = {0, 0};
    return setrlimit(RLIMIT_NOFILE, &none) == 0;
}

TEST_F(IoErrors, OpenNamesWhatTheProcessLacks) {
    vtl::use_file_system(nullptr);
    const ProcessState states[] = {
        {"removed working directory", in_removed_folder, VTL_FOLDER_GONE},
        {"no file descriptor left", without_descriptors, VTL_TOO_MANY_FILES},
    };
    for (const ProcessState& state : states) {
        SCOPED_TRACE(state.name);
        const int status = run_unprivileged({dir.path.string(), db_file()}, [&] {
            return state.enter(dir.path) ? open_db(task) : 250;
        });
        if (status < 0) GTEST_SKIP() << "no child process here";
        EXPECT_EQ(status, state.expected) << vtl_status_label(status);
    }
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(sum(), 1000) << "the database is as it was";
}

// Run as an ordinary user in a child process, so that the permissions
// count when the tests run as root.
TEST_F(IoErrors, ReadOnlyFolderAndFileAreAccessDenied) {
    vtl::use_file_system(nullptr);
    const std::vector<std::string> owned = {dir.path.string(), db_file()};
    ASSERT_EQ(chmod(db_file().c_str(), 0444), 0);
    const int file = run_unprivileged(owned, [&] { return open_db(task); });
    if (file < 0) GTEST_SKIP() << "no ordinary user to run as here";
    EXPECT_EQ(file, VTL_ACCESS_DENIED) << vtl_status_label(file);
    ASSERT_EQ(chmod(db_file().c_str(), 0644), 0);
    ASSERT_EQ(std::remove(db_file().c_str()), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    const int folder = run_unprivileged({dir.path.string()}, [&] { return open_db(task); });
    EXPECT_EQ(folder, VTL_ACCESS_DENIED) << vtl_status_label(folder);
    EXPECT_FALSE(std::filesystem::exists(db_file()));
    chmod(dir.path.c_str(), 0755);
}

#endif

}  // namespace
}  // namespace engine_test
