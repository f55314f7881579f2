// The built lumo71 on the real engine, as a process in a folder of its
// own: the whole output of a full run byte for byte, the streams of a run
// that finds its database held by another process, runs over files that
// are not its database, and runs whose report cannot be written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dictionary_image.h"
#include "first_format_file.h"
#include "full_run_pattern.h"
#include "process.h"
#include "temp_dir.h"
#include "vtl.h"

namespace {

process_options lumo71_in(const temp_dir& dir) {
    process_options options;
    options.program = LUMO71;
    options.working_dir = dir.path.string();
    return options;
}

TEST(RealEngine, FullRunPrintsEveryStepAndLeavesTheDatabaseFile) {
    temp_dir dir;
    const process_result r = run_process(lumo71_in(dir), 300000);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(match_output(r.out, full_run_pattern(50000, 100000)), "") << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::exists(dir.path / "lumo71_db.d0"));
}

// A file left by an earlier run is emptied: the sums are those of one run.
TEST(RealEngine, SecondRunOverTheLeftFileGivesTheSameSums) {
    temp_dir dir;
    ASSERT_EQ(run_process(lumo71_in(dir), 300000).exit_code, 0);
    const process_result r = run_process(lumo71_in(dir), 300000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(match_output(r.out, full_run_pattern(50000, 100000)), "") << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(RealEngine, DatabaseHeldByAnotherProcessAbortsInitialization) {
    temp_dir dir;
    process_options holder_options;
    holder_options.program = LUMO71_LOCK_HOLDER;
    holder_options.working_dir = dir.path.string();
    std::string error;
    child_process* holder = start_process(holder_options, &error);
    ASSERT_NE(holder, nullptr) << error;
    for (int i = 0; i < 3000 && !std::filesystem::exists(dir.path / "holder.ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ready = std::filesystem::exists(dir.path / "holder.ready");

    process_options options = lumo71_in(dir);
    const process_result separate = run_process(options);
    options.merge_output = true;
    const process_result merged = run_process(options);

    if (FILE* stop = fopen(dir.file("holder.stop").c_str(), "w")) fclose(stop);
    const process_result held = finish_process(holder, 60000);
    ASSERT_TRUE(ready) << held.out << held.err;
    EXPECT_EQ(held.exit_code, 0) << held.err;

    const std::string error_line =
        native_line_ends(std::string("Error opening the lumo71 database (") +
                         vtl_status_label(VTL_LOCKED) + " - " + vtl_status_detail(VTL_LOCKED) +
                         ")\n" + "Application is aborting due to initialization error\n");
    EXPECT_EQ(separate.exit_code, 1);
    EXPECT_EQ(match_output(separate.out, failed_run_stdout_pattern(0)), "") << separate.out;
    EXPECT_EQ(separate.err, error_line);

    // One stream: banner, status error line, abort line, cleanup line.
    output_pattern in_order{{false, banner_text()}, {false, error_line}};
    const output_pattern cleanup = failed_run_stdout_pattern(0);
    in_order.insert(in_order.end(), cleanup.begin() + 1, cleanup.end());
    in_order.front().text = native_line_ends(in_order.front().text);
    EXPECT_EQ(merged.exit_code, 1);
    EXPECT_EQ(match_output(merged.out, in_order), "") << merged.out;
}

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that is not this program's database, at its name.
struct foreign_file {
    const char* name;
    vtl_status refused_with;
    std::string (*bytes)();
};

void PrintTo(const foreign_file& c, std::ostream* os) {
    *os << c.name;
}

std::string hello_text() {
    return "hello";
}

std::string random_bytes() {
    std::mt19937 random(424);
    std::string bytes(300 * 1024, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// 630 records made through the engine from another dictionary (the record
// type renamed), in a folder of its own.
std::string other_dictionary_database() {
    temp_dir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path);
    std::vector<uint8_t> other = engine_test::dictionary_image();
    std::memcpy(other.data() + 398, "simplx", 6);
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    vtl_status s = vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE);
    if (s == VTL_OK) s = vtl_task_open(&task);
    if (s == VTL_OK)
        s = vtl_db_open("lumo71_db", "x", other.data(), static_cast<int32_t>(other.size()), task);
    const int32_t record[2] = {5, 0};
    for (int i = 0; i < 630 && s == VTL_OK; ++i)
        s = vtl_rec_create(SIMPLE_RECORD, record, task, VTL_OPEN_DB);
    if (s == VTL_OK) s = vtl_db_close(task);
    vtl_tfs_term(tfs);
    fs::current_path(previous);
    EXPECT_EQ(s, VTL_OK);
    return read_bytes(dir.path / "lumo71_db.d0");
}

// 5,000 records of the program's own dictionary, in the engine's first
// format.
std::string first_format_database() {
    const std::vector<uint8_t> image = engine_test::dictionary_image();
    const std::vector<uint8_t> file = first_format::database(
        first_format::dictionary_digest(image.data(), image.size()), 5000, 1);
    return std::string(file.begin(), file.end());
}

const foreign_file FOREIGN_FILES[] = {
    {"hello_text", VTL_NOT_A_DATABASE, hello_text},
    {"random_bytes", VTL_NOT_A_DATABASE, random_bytes},
    {"other_dictionary_database", VTL_OTHER_DICTIONARY, other_dictionary_database},
    {"first_format_database", VTL_FIRST_FORMAT, first_format_database},
};

class ForeignFile : public testing::TestWithParam<foreign_file> {};

// A new user runs the program where a file of its database's name is not
// its database: the run stops at the open with its failure lines and
// status 1, and the folder holds that file alone, byte for byte, with its
// time.
TEST_P(ForeignFile, RunFailsAtTheOpenAndLeavesTheFile) {
    const foreign_file& c = GetParam();
    temp_dir dir;
    const fs::path file = dir.path / "lumo71_db.d0";
    const std::string bytes = c.bytes();
    ASSERT_FALSE(bytes.empty());
    write_bytes(file, bytes);
    // An hour back, so that a write in the same clock tick shows too; read
    // back as the file system keeps it.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const fs::file_time_type time = fs::last_write_time(file);

    const process_result r = run_process(lumo71_in(dir));
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(match_output(r.out, failed_run_stdout_pattern(0)), "") << r.out;
    EXPECT_EQ(r.err, native_line_ends(std::string("Error opening the lumo71 database (") +
                                      vtl_status_label(c.refused_with) + " - " +
                                      vtl_status_detail(c.refused_with) + ")\n" +
                                      "Application is aborting due to initialization error\n"));

    EXPECT_TRUE(read_bytes(file) == bytes) << "the file was written";
    EXPECT_TRUE(fs::last_write_time(file) == time) << "the file has a new time";
    int entries = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path)) {
        EXPECT_EQ(e.path().filename(), "lumo71_db.d0");
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, ForeignFile, testing::ValuesIn(FOREIGN_FILES),
                         [](const testing::TestParamInfo<foreign_file>& info) {
                             return std::string(info.param.name);
                         });

// Standard output on a device that takes nothing (/dev/full: every write
// fails as on a full disk): the report is lost, so the run fails, with one
// line on standard error after whatever else it said there.
struct lost_report {
    const char* name;
    const char* database_file;  // what stands at the database's name; null: nothing
    std::string err_before;     // the run's own failure lines
};

void PrintTo(const lost_report& c, std::ostream* os) {
    *os << c.name;
}

class LostReport : public testing::TestWithParam<lost_report> {};

TEST_P(LostReport, FailsTheRun) {
#if defined(_WIN32)
    GTEST_SKIP() << "no device here that refuses every write as a full disk does (/dev/full)";
#else
    const lost_report& c = GetParam();
    temp_dir dir;
    if (c.database_file != nullptr) write_bytes(dir.path / "lumo71_db.d0", c.database_file);
    process_options options = lumo71_in(dir);
    options.program = "/bin/sh";
    options.args = {"-c", "exec \"$0\" >/dev/full", LUMO71};
    const process_result r = run_process(options, 300000);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err_before + "Lumo71: the report could not be written to standard output\n");
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LostReport,
    testing::Values(lost_report{"full_run", nullptr, ""},
                    lost_report{"failed_open", "hello",
                                std::string("Error opening the lumo71 database (") +
                                    vtl_status_label(VTL_NOT_A_DATABASE) + " - " +
                                    vtl_status_detail(VTL_NOT_A_DATABASE) + ")\n" +
                                    "Application is aborting due to initialization error\n"}),
    [](const testing::TestParamInfo<lost_report>& info) { return std::string(info.param.name); });

}  // namespace
