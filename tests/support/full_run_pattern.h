// full_run_pattern.h - the standard output of a full run of lumo71, byte
// for byte, with any figure in the timing lines.
#ifndef TEST_SUPPORT_FULL_RUN_PATTERN_H
#define TEST_SUPPORT_FULL_RUN_PATTERN_H

#include <cstdint>
#include <string>
#include <vector>

// One piece of an expected output: literal text, or one or more digits.
struct pattern_piece {
    bool digits;
    std::string text;
};

using output_pattern = std::vector<pattern_piece>;

// The banner, five lines.
std::string banner_text();

// The output of a full run whose two scans print `first_sum` and
// `second_sum`; every timing figure may be any number.
output_pattern full_run_pattern(uint64_t first_sum = 50000, uint64_t second_sum = 100000);

// The stdout of a run that failed: the banner, the report lines of the
// first `steps_reported` steps (preparation, add, scan, update, scan,
// delete; a walk that stops on a failure still reports), then the cleanup
// line.
output_pattern failed_run_stdout_pattern(int steps_reported, uint64_t first_sum = 50000,
                                         uint64_t second_sum = 100000);

// The output that `pattern` stands for when its figures are `figures`, in
// order; figures beyond the list are "0".
std::string render_output(const output_pattern& pattern, const std::vector<std::string>& figures);

// Empty when `text` matches `pattern`; otherwise where it first differs:
// line, column, what was expected and what stands there.
std::string match_output(const std::string& text, const output_pattern& pattern);

// The line ends of the platform's text streams: "\r\n" on Windows.
std::string native_line_ends(const std::string& text);

#endif  // TEST_SUPPORT_FULL_RUN_PATTERN_H
