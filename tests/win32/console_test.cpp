// lumo71.exe as Windows runs it: its console streams are text streams that
// end every line with CR LF, and a database that one process holds open
// exclusively is refused to another.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "full_run_pattern.h"
#include "lumo71.h"
#include "process.h"
#include "temp_dir.h"

namespace {

std::string lumo71_path() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path beside =
        std::filesystem::path(std::wstring(self, n)).parent_path() / "lumo71.exe";
    const std::u8string u8 = beside.u8string();
    return std::string(u8.begin(), u8.end());
}

// Empty when every LF has a CR before it and no CR stands anywhere else;
// otherwise where the first stray line end is.
std::string stray_line_end(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const bool lf_without_cr = text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
        const bool cr_without_lf = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
        if (lf_without_cr || cr_without_lf) {
            return "stray " + std::string(lf_without_cr ? "LF" : "CR") + " at byte " +
                   std::to_string(i);
        }
    }
    return "";
}

process_options lumo71_in(const temp_dir& dir) {
    process_options options;
    options.program = lumo71_path();
    options.working_dir = dir.path.string();
    return options;  // no input: end of input ends the final wait
}

TEST(Win32Console, FullRunEndsEveryLineWithCrLf) {
    temp_dir dir;
    const process_result run = run_process(lumo71_in(dir));
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(stray_line_end(run.out), "");
    EXPECT_NE(run.out.find("\r\n"), std::string::npos);
    // The pattern is written in the platform's line ends.
    EXPECT_EQ(match_output(run.out, full_run_pattern()), "");
}

// The test's own process opens lumo71_db exclusively through the engine's
// DLL; lumo71.exe, a second process in the same folder, must be refused,
// and its report on standard error is in CR LF lines too.
TEST(Win32Console, DatabaseHeldByAnotherProcessIsRefused) {
    temp_dir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);  // the engine keeps its file here

    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
    ASSERT_EQ(vtl_task_open(&task), VTL_OK);
    ASSERT_EQ(vtl_db_open("lumo71_db", "x", embedded_dictionary.data(), DICTIONARY_LENGTH, task),
              VTL_OK);
    ASSERT_EQ(vtl_db_initialize(task, VTL_OPEN_DB), VTL_OK);

    const process_result refused = run_process(lumo71_in(dir));
    vtl_db_close(task);
    vtl_task_close(task);
    vtl_tfs_term(tfs);
    std::filesystem::current_path(previous);

    ASSERT_TRUE(refused.started) << refused.error;
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(match_output(refused.out, failed_run_stdout_pattern(0)), "");
    const std::string expected_err = std::string("Error opening the lumo71 database (") +
                                     vtl_status_label(VTL_LOCKED) + " - " +
                                     vtl_status_detail(VTL_LOCKED) +
                                     ")\r\n"
                                     "Application is aborting due to initialization error\r\n";
    EXPECT_EQ(refused.err, expected_err);
}

}  // namespace
