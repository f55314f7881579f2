// Opens that the process's state or the file's place refuse come back with
// their reason, and the database is as it was.
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

#include "engine_fixture.h"
#include "unprivileged.h"

namespace engine_test {
namespace {

class IoErrors : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        open_empty();
        add(1000, 1);
        ASSERT_EQ(vtl_db_close(task), VTL_OK);
    }
};

// What the file's place and the process's state refuse.  (Failed commits,
// a file removed while open and read-only files are in
// tests/reliability/io_failure_test.cpp.)
TEST_F(EngineTest, FolderInPlaceOfTheFileIsAccessDenied) {
    std::filesystem::create_directory(db_file());
    EXPECT_EQ(open_db(task), VTL_ACCESS_DENIED);
    EXPECT_TRUE(std::filesystem::is_directory(db_file()));
}

#ifndef _WIN32
// Opens that the process's state refuses, each in a child process that may
// change its folder and its limits: the status names the reason.
// A child's exit status when it cannot enter the state.
constexpr int CANNOT_ENTER = 250;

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

#endif

TEST_F(IoErrors, OpenNamesWhatTheProcessLacks) {
#if defined(_WIN32)
    GTEST_SKIP() << "no such state here: Windows removes no folder that is a process's working "
                    "folder, and a process cannot limit its handles";
#else
    const ProcessState states[] = {
        {"removed working directory", in_removed_folder, VTL_FOLDER_GONE},
        {"no file descriptor left", without_descriptors, VTL_TOO_MANY_FILES},
    };
    for (const ProcessState& state : states) {
        SCOPED_TRACE(state.name);
        const int status = run_unprivileged({dir.path.string(), db_file()}, [&] {
            return state.enter(dir.path) ? open_db(task) : CANNOT_ENTER;
        });
        if (status < 0) GTEST_SKIP() << "no child process here";
        // valgrind keeps descriptors of its own and refuses a limit of none.
        if (status == CANNOT_ENTER) {
            std::printf("skipped: the child could not be put in the state \"%s\"\n", state.name);
            continue;
        }
        EXPECT_EQ(status, state.expected) << vtl_status_label(status);
    }
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(sum(), 1000) << "the database is as it was";
#endif
}

}  // namespace
}  // namespace engine_test
