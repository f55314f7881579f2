// The tool over a database beside a redo log, as a crash right after a
// commit leaves them: what `vtl dump` lists and `vtl check` counts must be
// what the next open finds, never the state before the log, and neither
// command may change the file or the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "engine_fixture.h"
#include "process.h"
#include "temp_dir.h"
#include "testing_hooks.h"
#include "vtl.h"

namespace {

namespace fs = std::filesystem;
using Values = std::map<int32_t, int64_t>;

constexpr const char* DB = "lumo71_db.d0";
constexpr const char* LOG = "lumo71_db.d0-journal";

std::string read_bytes(const fs::path& path) {
    return engine_test::read_file(path.string());
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    engine_test::write_file(path.string(), bytes);
}

struct Engine {
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    vtl_status open() {
        uint8_t dictionary[VTL_DICTIONARY_IMAGE_LENGTH];
        vtl_status s = vtl_dictionary_image("lumo71_db", dictionary, sizeof dictionary);
        if (s == VTL_OK) s = vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE);
        if (s == VTL_OK) s = vtl_task_open(&task);
        if (s == VTL_OK) s = vtl_db_open("lumo71_db", "x", dictionary, sizeof dictionary, task);
        return s;
    }
    void close() {
        if (task != nullptr) {
            vtl_db_close(task);
            vtl_task_close(task);
        }
        if (tfs != nullptr) vtl_tfs_term(tfs);
    }
};

// The records the engine's open finds in the working folder.
Values open_and_read() {
    Values values;
    Engine e;
    EXPECT_EQ(e.open(), VTL_OK);
    vtl_simple_record r{};
    for (vtl_status s = vtl_rec_first(SIMPLE_RECORD, e.task, VTL_OPEN_DB); s == VTL_OK;
         s = vtl_rec_next(e.task, VTL_OPEN_DB)) {
        EXPECT_EQ(vtl_rec_read(&r, e.task, VTL_OPEN_DB), VTL_OK);
        ++values[r.int_col];
    }
    e.close();
    return values;
}

process_result run_tool(const std::vector<std::string>& args, const fs::path& in) {
    process_options options;
    options.program = VTL_TOOL;
    options.args = args;
    options.working_dir = in.string();
    return run_process(options);
}

// The int_col column of `vtl dump --format csv` (page,slot,int_col,sysnulls_).
Values dumped(const std::string& csv) {
    Values values;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const size_t a = line.find(',');
        const size_t b = line.find(',', a + 1);
        ++values[static_cast<int32_t>(std::strtol(line.c_str() + b + 1, nullptr, 10))];
    }
    return values;
}

// 3,000 records of 7 committed; then a session deletes every fifth and
// rewrites the rest to 8, commits through the log and is lost before its
// close: the file still holds the first state, the log the second.
void crash_after_logged_commit(const fs::path& into) {
    Engine e;
    ASSERT_EQ(e.open(), VTL_OK);
    ASSERT_EQ(vtl_db_initialize(e.task, VTL_OPEN_DB), VTL_OK);
    vtl_simple_record r{};
    r.int_col = 7;
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(vtl_rec_create(SIMPLE_RECORD, &r, e.task, VTL_OPEN_DB), VTL_OK);
    ASSERT_EQ(vtl_db_commit(e.task, VTL_OPEN_DB), VTL_OK);
    int i = 0;
    for (vtl_status s = vtl_rec_first(SIMPLE_RECORD, e.task, VTL_OPEN_DB); s == VTL_OK;
         s = vtl_rec_next(e.task, VTL_OPEN_DB), ++i) {
        if (i % 5 == 0) {
            ASSERT_EQ(vtl_rec_delete(e.task, VTL_OPEN_DB), VTL_OK);
            continue;
        }
        r.int_col = 8;
        ASSERT_EQ(vtl_rec_write(&r, e.task, VTL_OPEN_DB), VTL_OK);
    }
    ASSERT_EQ(vtl_db_commit(e.task, VTL_OPEN_DB), VTL_OK);
    ASSERT_TRUE(fs::exists(LOG)) << "the commit went into the file, not a log";
    fs::create_directories(into);
    write_bytes(into / DB, read_bytes(DB));
    write_bytes(into / LOG, read_bytes(LOG));
    e.close();
}

struct Case {
    const char* name;
    // Changes the log as it lies on disk; the open's verdict follows.
    void (*change)(std::string& log);
    bool refused;  // by the next open
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

void plain(std::string&) {}
// A synced frame of the commit rotted: the next open refuses the file.
void rotted_frame(std::string& log) {
    log[48 + 16 + 200] = static_cast<char>(log[48 + 16 + 200] ^ 0x04);
}

class HotLogView : public testing::TestWithParam<Case> {};

TEST_P(HotLogView, ShowsWhatTheNextOpenFindsAndChangesNothing) {
    temp_dir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path);
    ASSERT_NO_FATAL_FAILURE(crash_after_logged_commit(dir.path / "crashed"));
    const fs::path crashed = dir.path / "crashed";
    std::string log = read_bytes(crashed / LOG);
    GetParam().change(log);
    write_bytes(crashed / LOG, log);
    const std::string db_before = read_bytes(crashed / DB);

    const process_result dump = run_tool({"dump", DB, "--format", "csv"}, crashed);
    const process_result check = run_tool({"check", DB}, crashed);
    EXPECT_EQ(read_bytes(crashed / DB), db_before) << "the tool changed the file";
    EXPECT_EQ(read_bytes(crashed / LOG), log) << "the tool changed the log";

    fs::current_path(crashed);
    Engine e;
    const vtl_status opened = e.open();
    e.close();
    EXPECT_EQ(opened == VTL_OK, !GetParam().refused) << vtl_status_label(opened);
    if (opened == VTL_OK) {
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        const Values found = open_and_read();
        EXPECT_EQ(found, (Values{{8, 2400}}));
        EXPECT_EQ(dumped(dump.out), found) << dump.out.substr(0, 200);
        EXPECT_NE(check.out.find("2400 records"), std::string::npos) << check.out;
    } else {
        EXPECT_EQ(opened, VTL_DAMAGED);
        EXPECT_NE(check.exit_code, 0) << check.out;
        EXPECT_NE(check.out.find("the next open fails"), std::string::npos) << check.out;
    }
    fs::current_path(previous);
}

INSTANTIATE_TEST_SUITE_P(Logs, HotLogView,
                         testing::Values(Case{"rolled_forward", plain, false},
                                         Case{"rotted_frame", rotted_frame, true}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
