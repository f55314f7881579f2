// child_exit.h - how a forked child of a test ends: with _exit, so that
// nothing of the test framework or of the parent's state runs a second
// time.  _exit skips the exit handlers that write a coverage build's
// counters, so such a build (VTL_COVERAGE) writes them first: what the
// child ran is counted too.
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
#endif

#endif  // TEST_SUPPORT_CHILD_EXIT_H
