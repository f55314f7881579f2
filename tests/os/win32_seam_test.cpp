// What the Win32 file seam does that only Windows asks of it: another
// program (a virus scanner, an indexer, a backup) that holds a file for a
// moment with a share mode that refuses the engine's use is waited for a
// little, and one that holds it for longer makes the file VTL_LOCKED, never
// VTL_ACCESS_DENIED; a removal finishes what an earlier one left under a
// name of its own.  The other program is this test run again
// (test_child.h), which holds the file with no sharing at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "file.h"
#include "process.h"
#include "test_child.h"

namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& p) {
    const std::u8string u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// The child: holds `path` open with no sharing, makes `path`.held once it
// does, and lets the file go after `ms` milliseconds.
[[noreturn]] void hold_file(const std::string& word) {
    const size_t bar = word.find('|');
    const fs::path path = fs::u8path(word.substr(0, bar));
    const DWORD ms = static_cast<DWORD>(std::stoul(word.substr(bar + 1)));
    const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) std::exit(2);
    // Made whole under another name first: the parent removes the marker
    // as soon as it sees it, which an open marker would refuse.
    std::ofstream(fs::path(path).concat(".held-new")).put('y');
    fs::rename(fs::path(path).concat(".held-new"), fs::path(path).concat(".held"));
    Sleep(ms);
    CloseHandle(held);
    std::exit(0);
}

class Win32Seam : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* word = test_child_word()) hold_file(word);
        static std::atomic<unsigned> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("vtl-win32-" + std::string(info->name()) + "-" +
                std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return utf8(dir_ / name); }

    // Starts another program that holds `name` for `ms` milliseconds, and
    // returns once it holds it.
    child_process* hold(const std::string& name, int ms) {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        process_options options;
        options.program = this_program();
        options.args = {std::string("--gtest_filter=") + test->test_suite_name() + "." +
                        test->name()};
        options.env = {std::string(TEST_CHILD_VARIABLE) + "=" + path(name) + "|" +
                       std::to_string(ms)};
        std::string error;
        child_process* child = start_process(options, &error);
        EXPECT_NE(child, nullptr) << error;
        for (int waited = 0; child && !fs::exists(dir_ / (name + ".held")) && waited < 6000;
             ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(fs::exists(dir_ / (name + ".held"))) << "the other program holds the file";
        fs::remove(dir_ / (name + ".held"));
        return child;
    }

    static vtl::FileSystem& os() { return vtl::os_file_system(); }

    fs::path dir_;
};

// What the engine does to a file that another program may be holding.
struct HeldCase {
    const char* name;
    vtl_status (*act)(vtl::FileSystem& fs, const std::string& file, const std::string& other);
};

const HeldCase HELD_CASES[] = {
    {"open",
     [](vtl::FileSystem& fs, const std::string& file, const std::string&) {
         std::unique_ptr<vtl::File> opened;
         return fs.open(file, false, &opened);
     }},
    {"move",
     [](vtl::FileSystem& fs, const std::string& file, const std::string& other) {
         bool taken = true;
         const vtl_status status = fs.move_new(file, other, &taken);
         return status == VTL_OK && taken ? VTL_INTERNAL : status;
     }},
    {"removal", [](vtl::FileSystem& fs, const std::string& file,
                   const std::string&) { return fs.remove(file); }},
    {"recreation",
     [](vtl::FileSystem& fs, const std::string& file, const std::string&) {
         std::unique_ptr<vtl::File> made;
         return fs.recreate(file, &made);
     }},
};

void PrintTo(const HeldCase& c, std::ostream* os) {
    *os << c.name;
}

class HeldFile : public Win32Seam, public testing::WithParamInterface<HeldCase> {};

// Held for 100 ms: the engine's call waits for it and succeeds.
TEST_P(HeldFile, BrieflyIsWaitedFor) {
    std::ofstream(dir_ / "log").put('x');
    child_process* holder = hold("log", 100);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(GetParam().act(os(), path("log"), path("log-moved")), VTL_OK);
    const process_result r = finish_process(holder, 60000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Held for a minute: the call gives up after its few retries, and says the
// file is in use.
TEST_P(HeldFile, LongerIsLocked) {
    std::ofstream(dir_ / "log").put('x');
    child_process* holder = hold("log", 60000);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(GetParam().act(os(), path("log"), path("log-moved")), VTL_LOCKED);
    kill_process(holder);
    finish_process(holder);
    EXPECT_TRUE(fs::exists(dir_ / "log")) << "the held file is as it was";
}

INSTANTIATE_TEST_SUITE_P(Calls, HeldFile, testing::ValuesIn(HELD_CASES),
                         [](const testing::TestParamInfo<HeldCase>& info) {
                             return std::string(info.param.name);
                         });

// A removal finishes what an earlier removal of the name left under a name
// of its own (a power loss after its move, or an engine that moved and
// deleted in two steps), and only names of exactly that form.
TEST_F(Win32Seam, RemovalFinishesWhatAnEarlierOneLeft) {
    for (const char* name : {"log", "log.removed-12-3-456789", "log.removed-7-0-1",
                             "log.removed-notes", "log.removed-1-2", "other.removed-1-2-3"}) {
        std::ofstream(dir_ / name).put('x');
    }
    ASSERT_EQ(os().remove(path("log")), VTL_OK);
    EXPECT_FALSE(fs::exists(dir_ / "log"));
    EXPECT_FALSE(fs::exists(dir_ / "log.removed-12-3-456789"));
    EXPECT_FALSE(fs::exists(dir_ / "log.removed-7-0-1"));
    EXPECT_TRUE(fs::exists(dir_ / "log.removed-notes")) << "not a name a removal gives";
    EXPECT_TRUE(fs::exists(dir_ / "log.removed-1-2")) << "not a name a removal gives";
    EXPECT_TRUE(fs::exists(dir_ / "other.removed-1-2-3")) << "another name's";
}

// A removal leaves nothing behind, even while another handle holds the
// file: once that handle closes, the folder holds only what was put back.
TEST_F(Win32Seam, RemovalOfAnOpenFileLeavesNothingOnceItCloses) {
    std::unique_ptr<vtl::File> open;
    ASSERT_EQ(os().open(path("log"), true, &open), VTL_OK);
    ASSERT_EQ(open->write_at(0, "old", 3), VTL_OK);
    ASSERT_EQ(os().remove(path("log")), VTL_OK);
    open.reset();
    EXPECT_TRUE(fs::is_empty(dir_)) << fs::directory_iterator(dir_)->path().string();
}

}  // namespace
