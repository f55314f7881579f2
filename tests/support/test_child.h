// test_child.h - a test that needs a second process where fork is not to
// be had (Windows) runs its own program again, limited to the one test,
// with a word in the environment that tells the second run it is the
// child and what it is to act on.
#ifndef TEST_SUPPORT_TEST_CHILD_H
#define TEST_SUPPORT_TEST_CHILD_H

#include <string>

#include "process.h"

// The environment variable that carries the word to the child.
constexpr char TEST_CHILD_VARIABLE[] = "VTL_TEST_CHILD";

// The word this run was given as a child, or null in the test's own run.
const char* test_child_word();

// The path of the running program.
std::string this_program();

// Runs the current test again in a child process of this program, with
// `word` as its test_child_word(), and waits for it (at most timeout_ms).
process_result run_this_test_as_child(const std::string& word, int timeout_ms = 120000);

#endif  // TEST_SUPPORT_TEST_CHILD_H
