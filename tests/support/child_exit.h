// child_exit.h - how a forked child of a test ends: with _exit, so that
// nothing of the test framework or of the parent's state runs a second
// time.  _exit skips the exit handlers that write a coverage build's
// counters, so such a build (VTL_COVERAGE) writes them first: what the
// child ran is counted too.  On Windows, where a child is a second run of
// the test's program (test_child.h), it ends as a killed process does:
// TerminateProcess, with no exit handler, no DLL told and nothing flushed.
#ifndef TEST_SUPPORT_CHILD_EXIT_H
#define TEST_SUPPORT_CHILD_EXIT_H

#if !defined(_WIN32)
#include <unistd.h>

#if defined(VTL_COVERAGE)
extern "C" void __gcov_dump(void);
#endif

[[noreturn]] inline void exit_child(int status) {
#if defined(VTL_COVERAGE)
    __gcov_dump();
#endif
    _exit(status);
}
#else
[[noreturn]] void exit_child(int status);  // in test_child.cpp
#endif

#endif  // TEST_SUPPORT_CHILD_EXIT_H
