/*
 * Reruns the current test in a new process by starting this same executable with a filter for that
 * test and a word in its environment, which the second run reads back to know its role.
 */
#include "test_child.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "child_exit.h"

#if defined(_WIN32)
#include <windows.h>
#endif

const char* test_child_word() {
    return std::getenv(TEST_CHILD_VARIABLE);
}

std::string this_program() {
#if defined(_WIN32)
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        // A path that doesn't fit returns the full buffer size, so the buffer doubles and the call
        // repeats: 260, 520, 1040.
        if (n < self.size()) {
            self.resize(n);
            break;
        }
        self.resize(self.size() * 2);
    }
    const std::u8string u8 = std::filesystem::path(self).u8string();
    return std::string(u8.begin(), u8.end());
#else
    return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

#if defined(_WIN32)
void exit_child(int status) {
    // Ends the process without running exit handlers or static destructors.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) Sleep(INFINITE);
}
#endif

process_result run_this_test_as_child(const std::string& word, int timeout_ms) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    process_options options;
    options.program = this_program();
    options.args = {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    options.env = {std::string(TEST_CHILD_VARIABLE) + "=" + word};
    return run_process(options, timeout_ms);
}
